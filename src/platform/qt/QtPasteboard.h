// The system clipboard (QClipboard, Clipboard mode) as clipboard sync's pasteboard. Qt gives no
// change count, so we keep one: it moves once per change signal, and our own writes are counted
// when they are made. A change signal that finds our own write still on the clipboard only reports
// that write (X sends the news of a previous owner's exit late) and is not counted again, so the
// hub never takes its own write for a new local copy. Main thread only.
#pragma once

#include <QMimeData>
#include <QObject>
#include <QPointer>
#include <cstdint>

#include "platform/SyncPasteboard.h"
#include "platform/qt/QtImageCodec.h"

namespace orvanta::platform::qt {

class QtPasteboard final : public SyncPasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;

    std::int64_t changeCount() const override { return changeCount_; }
    PasteboardContent content() override;
    bool writeText(const std::string& text) override;
    bool writePng(const base::Bytes& png) override;
    std::vector<std::string> typeNames() const override;

private:
    template <class Fill>
    bool write(Fill&& fill);
    void clipboardChanged();

    QtImageCodec images_;
    std::int64_t changeCount_ = 0;
    bool writing_ = false;
    QPointer<const QMimeData> written_;  // our last write; Qt deletes it once it is replaced
    QMetaObject::Connection connection_;
};

}  // namespace orvanta::platform::qt
