#include "client/ui/PictureViews.h"

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <array>
#include <cmath>
#include <thread>

#include "base/DispatchQueue.h"
#include "client/ui/SurfaceRules.h"
#include "media/Scaler.h"

namespace orvanta::client {

namespace {

// The video rectangle in whole device pixels, so that a picture shown at its own size maps one
// sample to one pixel.
QRect devicePixels(const QRectF& rect, qreal ratio) {
    const int left = static_cast<int>(std::lround(rect.left() * ratio));
    const int top = static_cast<int>(std::lround(rect.top() * ratio));
    const int right = static_cast<int>(std::lround(rect.right() * ratio));
    const int bottom = static_cast<int>(std::lround(rect.bottom() * ratio));
    return {left, top, right - left, bottom - top};
}

constexpr const char* kVertexShader = R"(
attribute highp vec2 position;
varying highp vec2 texturePoint;
void main() {
    texturePoint = vec2((position.x + 1.0) * 0.5, (1.0 - position.y) * 0.5);
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

constexpr const char* kFragmentShader = R"(
varying highp vec2 texturePoint;
uniform sampler2D planeY;
uniform sampler2D planeCb;
uniform sampler2D planeCr;
uniform mediump vec3 rowR;
uniform mediump vec3 rowG;
uniform mediump vec3 rowB;
uniform mediump vec3 offset;
void main() {
    mediump vec3 yuv = vec3(texture2D(planeY, texturePoint).r, texture2D(planeCb, texturePoint).r,
                            texture2D(planeCr, texturePoint).r) - offset;
    gl_FragColor = vec4(clamp(vec3(dot(rowR, yuv), dot(rowG, yuv), dot(rowB, yuv)), 0.0, 1.0), 1.0);
}
)";

QVector3D vector(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }

class OpenGLPictureView final : public QOpenGLWidget, public PictureView, protected QOpenGLFunctions {
public:
    explicit OpenGLPictureView(QWidget* parent) : QOpenGLWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        connect(this, &QOpenGLWidget::frameSwapped, this, [this] {
            if (!shownReceived_) return;
            const auto received = *shownReceived_;
            shownReceived_.reset();
            if (onPainted) onPainted(received);
        });
    }
    ~OpenGLPictureView() override {
        if (!context()) return;
        makeCurrent();
        if (texturesMade_) glDeleteTextures(Picture::kPlanes, textures_.data());
        quad_.destroy();
        program_.reset();
        doneCurrent();
    }

    QWidget* widget() override { return this; }
    void setVideoRect(const QRectF& rect) override {
        if (rect == videoRect_) return;
        videoRect_ = rect;
        update();
    }
    void pictureDue() override { update(); }

protected:
    void initializeGL() override {
        initializeOpenGLFunctions();
        program_ = std::make_unique<QOpenGLShaderProgram>();
        const bool built = program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) &&
                           program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) &&
                           program_->link();
        if (!built || !quad_.create()) {
            usable_ = false;
            // Replacing this view from inside its own initialisation would delete it under Qt's feet.
            QTimer::singleShot(0, this, [this] {
                if (onUnusable) onUnusable();
            });
            return;
        }
        static constexpr std::array<GLfloat, 8> kCorners = {-1, -1, 1, -1, -1, 1, 1, 1};
        quad_.bind();
        quad_.allocate(kCorners.data(), static_cast<int>(sizeof kCorners));
        quad_.release();
        glGenTextures(Picture::kPlanes, textures_.data());
        texturesMade_ = true;
        for (std::size_t i = 0; i < textures_.size(); ++i) {
            // The host samples chroma by points, one for each 2 x 2 pixels: repeating each sample
            // gives its colour edges back, where interpolating would smear them over two pixels.
            const GLint filter = i == 0 ? GL_LINEAR : GL_NEAREST;
            glBindTexture(GL_TEXTURE_2D, textures_[i]);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
    }

    void paintGL() override {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        if (!usable_) return;
        if (auto next = nextPicture ? nextPicture() : std::nullopt) {
            upload(next->picture);
            shownReceived_ = next->receivedMicros;
            picture_ = std::move(next->picture);
        }
        if (picture_) draw(*picture_);
    }

private:
    void upload(const Picture& picture) {
        const bool resized =
            !picture_ || picture_->width() != picture.width() || picture_->height() != picture.height();
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 0; i < Picture::kPlanes; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures_[static_cast<std::size_t>(i)]);
            glPixelStorei(GL_UNPACK_ROW_LENGTH, picture.stride(i));
            if (resized) {
                glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, picture.planeWidth(i), picture.planeHeight(i), 0,
                             GL_LUMINANCE, GL_UNSIGNED_BYTE, picture.plane(i));
            } else {
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picture.planeWidth(i), picture.planeHeight(i), GL_LUMINANCE,
                                GL_UNSIGNED_BYTE, picture.plane(i));
            }
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }

    void draw(const Picture& picture) {
        const qreal ratio = devicePixelRatioF();
        const QRect target = devicePixels(videoRect_, ratio);
        const int height = static_cast<int>(std::lround(this->height() * ratio));
        if (target.isEmpty()) return;
        // GL counts rows from the bottom.
        glViewport(target.x(), height - target.y() - target.height(), target.width(), target.height());
        program_->bind();
        const YuvToRgb conversion = yuvToRgb(picture.matrix(), picture.fullRange());
        program_->setUniformValue("rowR", vector(conversion.rows[0]));
        program_->setUniformValue("rowG", vector(conversion.rows[1]));
        program_->setUniformValue("rowB", vector(conversion.rows[2]));
        program_->setUniformValue("offset", vector(conversion.offset));
        static constexpr std::array<const char*, Picture::kPlanes> kSamplers = {"planeY", "planeCb", "planeCr"};
        for (int i = 0; i < Picture::kPlanes; ++i) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
            glBindTexture(GL_TEXTURE_2D, textures_[static_cast<std::size_t>(i)]);
            program_->setUniformValue(kSamplers[static_cast<std::size_t>(i)], i);
        }
        glActiveTexture(GL_TEXTURE0);
        quad_.bind();
        program_->enableAttributeArray("position");
        program_->setAttributeBuffer("position", GL_FLOAT, 0, 2);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        program_->disableAttributeArray("position");
        quad_.release();
        program_->release();
    }

    QRectF videoRect_;
    std::optional<Picture> picture_;
    std::optional<std::uint64_t> shownReceived_;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    QOpenGLBuffer quad_{QOpenGLBuffer::VertexBuffer};
    std::array<GLuint, Picture::kPlanes> textures_{};
    bool texturesMade_ = false;
    bool usable_ = true;
};

// Pictures converted by libswscale on a thread of the view's own, so that the window's thread,
// which also reads the media channel, only copies them. Only what the view shows is converted,
// straight at the size it is shown: a picture that overflows the view (a display of another shape
// filling it) costs what one of the view's shape does. One conversion at a time, and the next
// only once the last reached the window: a picture due meanwhile replaces an older one, so a slow
// conversion drops pictures and never holds anything else up.
class RasterPictureView final : public QWidget, public PictureView {
public:
    explicit RasterPictureView(QWidget* parent)
        : QWidget(parent), paintingThread_(std::this_thread::get_id()), converter_(kConverterLabel) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::NoFocus);
    }
    QWidget* widget() override { return this; }
    void setVideoRect(const QRectF& rect) override {
        if (rect == videoRect_) return;
        videoRect_ = rect;
        relaid();
    }
    void pictureDue() override { advance(); }
    std::optional<ConversionFigures> conversionFigures() const override { return figures_; }

protected:
    void resizeEvent(QResizeEvent*) override { relaid(); }

    void paintEvent(QPaintEvent* event) override {
        const qreal ratio = devicePixelRatioF();
        const QImage* image = shown_ ? &images_[*shown_] : nullptr;
        QPainter painter(this);
        // Black only around the picture: filling under it as well would write every pixel twice.
        painter.setClipRegion(event->region() - (image ? covered(placed_, ratio) : QRect()));
        painter.fillRect(event->region().boundingRect(), Qt::black);
        if (image) {
            painter.setClipping(false);
            // In device pixels, so that the picture is copied, not scaled again.
            painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
            painter.drawImage(placed_.topLeft(), *image);
        }
        painter.end();
        if (!std::exchange(awaitingPaint_, false)) return;
        if (const auto received = std::exchange(unreported_, std::nullopt); received && onPainted) onPainted(*received);
        advance();
    }

private:
    // Where pictures go in the view, in device pixels.
    struct Layout {
        QSize view;
        QRect target;
        bool operator==(const Layout&) const = default;
    };
    struct Conversion {
        bool converted = false;
        bool onPaintingThread = false;
    };

    Layout layout() const {
        const qreal ratio = devicePixelRatioF();
        return {size() * ratio, devicePixels(videoRect_, ratio)};
    }

    // The view moved or resized: the picture on screen follows, once, after the surface has laid
    // everything out.
    void relaid() {
        update();
        if (std::exchange(relayoutPosted_, true)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                relayoutPosted_ = false;
                advance();
            },
            Qt::QueuedConnection);
    }

    // The newest due picture, else the one on screen again where the view changed since.
    void advance() {
        if (converting_ || awaitingPaint_) return;
        if (auto next = nextPicture ? nextPicture() : std::nullopt) {
            picture_ = std::move(next->picture);
            return convert(next->receivedMicros);
        }
        if (picture_ && shownLayout_ != layout()) convert(std::nullopt);
    }

    void convert(std::optional<std::uint64_t> received) {
        const Layout now = layout();
        const auto part = visiblePart(QSize(picture_->width(), picture_->height()), now.target, now.view);
        if (!part) return;
        const std::size_t index = shown_ ? 1 - *shown_ : 0;
        QImage& image = images_[index];
        if (image.size() != part->placed.size()) {
            image = QImage(part->placed.size(), QImage::Format_RGB32);
            ++figures_.imagesMade;
            if (image.isNull()) return;
        }
        converting_ = true;
        converter_.async([this, picture = *picture_, source = part->source, image = image.bits(),
                          bytesPerLine = image.bytesPerLine(), size = image.size(), index, now, placed = part->placed,
                          received] {
            const Conversion done{convertInto(picture, source, size, image, bytesPerLine),
                                  std::this_thread::get_id() == paintingThread_};
            QMetaObject::invokeMethod(
                this, [=, this] { converted(done, index, now, placed, received); }, Qt::QueuedConnection);
        });
    }

    void converted(Conversion done, std::size_t index, const Layout& layout, const QRect& placed,
                   std::optional<std::uint64_t> received) {
        converting_ = false;
        ++figures_.conversions;
        if (done.onPaintingThread) ++figures_.conversionsOnPaintingThread;
        if (!done.converted) {
            picture_.reset();  // it would fail again
            return advance();
        }
        const QSize size = images_[index].size();
        figures_.convertedPixels += static_cast<std::uint64_t>(size.width()) * size.height();
        figures_.lastConverted = size;
        shown_ = index;
        placed_ = placed;
        shownLayout_ = layout;
        unreported_ = received;
        awaitingPaint_ = true;
        update();
    }

    // The whole logical pixels inside the picture's device pixels.
    static QRect covered(const QRect& target, qreal ratio) {
        const auto inward = [ratio](int device, bool up) {
            return static_cast<int>(up ? std::ceil(device / ratio) : std::floor(device / ratio));
        };
        const int left = inward(target.left(), true), top = inward(target.top(), true);
        return {left, top, inward(target.x() + target.width(), false) - left,
                inward(target.y() + target.height(), false) - top};
    }

    // The converter's thread: `source` of the picture into 32-bit pixels of `size`, rows
    // `bytesPerLine` apart; opaque.
    bool convertInto(const Picture& picture, const QRect& source, QSize size, std::uint8_t* bits,
                     qsizetype bytesPerLine) {
        // A picture shown at its own size converts no faster on more threads, which would only
        // cost wake-ups; scaling gains from them.
        const bool scaling = size != source.size();
        const media::ScaleShape shape{.sourceWidth = source.width(),
                                      .sourceHeight = source.height(),
                                      .sourceFormat = AV_PIX_FMT_YUV420P,
                                      .destinationWidth = size.width(),
                                      .destinationHeight = size.height(),
                                      .destinationFormat = AV_PIX_FMT_RGB32,
                                      .threads = scaling ? kScalingThreads : 1};
        const media::ScaleColours colours{
            .matrix = picture.matrix() == YuvMatrix::bt709 ? media::YuvMatrix::bt709 : media::YuvMatrix::bt601,
            .sourceFullRange = picture.fullRange(),
            .destinationFullRange = true};
        // The part starts on an even column and row, so its chroma starts on a whole sample.
        media::SourcePlanes planes;
        for (int i = 0; i < Picture::kPlanes; ++i) {
            const int shift = i == 0 ? 0 : 1;
            planes.data[static_cast<std::size_t>(i)] =
                picture.plane(i) + (source.y() >> shift) * picture.stride(i) + (source.x() >> shift);
            planes.strides[static_cast<std::size_t>(i)] = picture.stride(i);
        }
        return scaler_.prepare(shape, colours) &&
               scaler_.scale(planes, {.data = {bits}, .strides = {static_cast<int>(bytesPerLine)}});
    }

    static constexpr int kScalingThreads = 2;
    static constexpr const char* kConverterLabel = "video.convert";

    QRectF videoRect_;
    std::optional<Picture> picture_;  // the newest taken: converted, or being converted
    // Two images of the shown size: the one on screen and the one the next conversion writes.
    std::array<QImage, 2> images_;
    std::optional<std::size_t> shown_;
    QRect placed_;  // where the image on screen lies, in device pixels
    std::optional<Layout> shownLayout_;
    std::optional<std::uint64_t> unreported_;  // the image on screen is a new picture, received then
    bool converting_ = false;
    bool awaitingPaint_ = false;
    bool relayoutPosted_ = false;
    ConversionFigures figures_;
    const std::thread::id paintingThread_;
    media::Scaler scaler_;  // the converter's
    // Last, so that it is the first to go: a conversion in progress writes into this view's
    // images with its scaler, and posts back to it.
    base::DispatchQueue converter_;
};

}  // namespace

OpenGLSupport openGLSupport() {
    static const OpenGLSupport support = [] {
        QOpenGLContext context;
        if (!context.create()) return OpenGLSupport::none;
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        if (!surface.isValid() || !context.makeCurrent(&surface)) return OpenGLSupport::none;
        const QSurfaceFormat format = context.format();
        const bool fit = context.isOpenGLES() ? format.majorVersion() >= 3 : format.majorVersion() >= 2;
        const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        const QString name = QString::fromLatin1(renderer ? renderer : "");
        context.doneCurrent();
        if (!fit) return OpenGLSupport::none;
        const bool software = name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast") ||
                              name.contains("Software Rasterizer");
        return software ? OpenGLSupport::software : OpenGLSupport::hardware;
    }();
    return support;
}

PictureView* makeOpenGLPictureView(QWidget* parent) { return new OpenGLPictureView(parent); }

PictureView* makeRasterPictureView(QWidget* parent) { return new RasterPictureView(parent); }

}  // namespace orvanta::client
