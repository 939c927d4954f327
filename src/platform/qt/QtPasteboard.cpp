#include "platform/qt/QtPasteboard.h"

#include <xcb/xcb.h>

#include <QClipboard>
#include <QGuiApplication>
#include <cstdlib>
#include <optional>

namespace orvanta::platform::qt {

namespace {

constexpr const char* kPngType = "image/png";
constexpr const char* kTiffType = "image/tiff";

QClipboard& clipboard() { return *QGuiApplication::clipboard(); }

// Whether the X server names a window of this application as the clipboard's owner; none off X11.
// Qt claims the selection with the last server time it heard of, which the server refuses when
// another program claimed it later, yet Qt then believes it owns it: only the server knows.
std::optional<bool> serverNamesUsOwner() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return std::nullopt;
    const char name[] = "CLIPBOARD";
    auto* atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (!atom) return false;
    auto* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    std::free(atom);
    if (!owner) return false;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const bool ours = owner->owner != XCB_NONE && (owner->owner & ~setup->resource_id_mask) == setup->resource_id_base;
    std::free(owner);
    return ours;
}

}  // namespace

QtPasteboard::QtPasteboard() {
    connection_ = QObject::connect(&clipboard(), &QClipboard::changed, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) clipboardChanged();
    });
}

void QtPasteboard::clipboardChanged() {
    if (writing_) return;
    if (written_ && clipboard().mimeData(QClipboard::Clipboard) == written_) return;
    ++changeCount_;
}

QtPasteboard::~QtPasteboard() { QObject::disconnect(connection_); }

// Linux applications rarely offer TIFF, so PNG is taken as it is and the first picture of any
// other type is converted.
PasteboardContent QtPasteboard::content() {
    const QMimeData* mime = clipboard().mimeData(QClipboard::Clipboard);
    PasteboardContent content;
    if (!mime) return content;
    if (mime->hasText()) content.text = mime->text().toStdString();
    content.hasTiff = mime->hasFormat(kTiffType);
    if (content.text) return content;
    QString type = mime->hasFormat(kPngType) ? QString(kPngType) : QString();
    for (const QString& format : mime->formats()) {
        if (type.isEmpty() && format.startsWith("image/")) type = format;
    }
    if (type.isEmpty()) return content;
    const QByteArray picture = mime->data(type);
    if (!picture.isEmpty()) {
        content.png = images_.pngData(
            base::ByteView(reinterpret_cast<const std::uint8_t*>(picture.constData()), std::size_t(picture.size())));
    }
    return content;
}

template <class Fill>
bool QtPasteboard::write(Fill&& fill) {
    auto* mime = new QMimeData;
    fill(*mime);
    writing_ = true;
    clipboard().setMimeData(mime, QClipboard::Clipboard);
    const bool held = clipboard().mimeData(QClipboard::Clipboard) == mime && serverNamesUsOwner().value_or(true);
    // Give up the claim the server refused, so that Qt reads the other program's content again.
    if (!held) clipboard().clear(QClipboard::Clipboard);
    writing_ = false;
    written_ = held ? mime : nullptr;
    ++changeCount_;
    return held;
}

bool QtPasteboard::writeText(const std::string& text) {
    return write([&](QMimeData& mime) { mime.setText(QString::fromStdString(text)); });
}

bool QtPasteboard::writePng(const base::Bytes& png) {
    return write([&](QMimeData& mime) {
        mime.setData(kPngType,
                     QByteArray(reinterpret_cast<const char*>(png.data()), static_cast<qsizetype>(png.size())));
    });
}

std::vector<std::string> QtPasteboard::typeNames() const {
    std::vector<std::string> names;
    if (const QMimeData* mime = clipboard().mimeData(QClipboard::Clipboard)) {
        for (const QString& format : mime->formats()) names.push_back(format.toStdString());
    }
    return names;
}

}  // namespace orvanta::platform::qt
