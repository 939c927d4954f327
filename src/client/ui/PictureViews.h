// The two ways the video surface paints decoded pictures on black inside the video rectangle:
// planes uploaded as textures and converted to RGB by a shader (on a graphics processor), or the
// part the view shows converted by libswscale on a thread of the view's own and copied into the
// window (without one). Neither takes input: the surface under them does.
#pragma once

#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "client/viewer/VideoPresenter.h"

namespace orvanta::client {

// What the libswscale path has converted since it was made, for figures and tests.
struct ConversionFigures {
    std::uint64_t conversions = 0;
    std::uint64_t convertedPixels = 0;              // written, all conversions together
    std::uint64_t conversionsOnPaintingThread = 0;  // each one held the window's painting up
    std::uint64_t imagesMade = 0;                   // images allocated to convert into
    QSize lastConverted;                            // device pixels
    bool operator==(const ConversionFigures&) const = default;
};

class PictureView {
public:
    virtual ~PictureView() = default;

    virtual QWidget* widget() = 0;
    // Where the picture goes, in the widget's coordinates; it may overflow the widget.
    virtual void setVideoRect(const QRectF& rect) = 0;
    // A picture is due: take it with `nextPicture` and show it.
    virtual void pictureDue() = 0;
    // None on the OpenGL path.
    virtual std::optional<ConversionFigures> conversionFigures() const { return std::nullopt; }

    // The next due picture, if there is one, taken once.
    std::function<std::optional<TimedPicture>()> nextPicture;
    // After a newly taken picture reached the window, with the uptime its sample was received.
    std::function<void(std::uint64_t receivedMicros)> onPainted;
    // The OpenGL path could not set itself up; the surface then paints another way.
    std::function<void()> onUnusable;
};

// The OpenGL this process can have for the shader path (desktop OpenGL 2 or OpenGL ES 3): none,
// a software rasterizer, or a graphics processor. Asked once.
enum class OpenGLSupport { none, software, hardware };
OpenGLSupport openGLSupport();

// Views owned by `parent`, as its children.
PictureView* makeOpenGLPictureView(QWidget* parent);
PictureView* makeRasterPictureView(QWidget* parent);

}  // namespace orvanta::client
