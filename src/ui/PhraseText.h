// Text that wraps the way Japanese is read: a line ends between phrases (文節), never inside one
// while a phrase fits, and other scripts wrap between words. The toolkit's own word wrap may end a
// Japanese line after any character, which leaves a lone "た" or "す。" on a line of its own. The
// text itself is never changed: the breaks are chosen when the lines are laid out.
#pragma once

#include <QFontMetricsF>
#include <QLabel>
#include <QString>
#include <QStringList>

#include <vector>

namespace orvanta::ui {

// Where a line may end: after each phrase of Japanese text and each word of other text, as
// positions in the text's UTF-16 units, its end included. Main thread only.
std::vector<int> phraseEnds(const QString& text);

// The text's lines at `width`: as many whole phrases as fit on each, a phrase wider than a line by
// itself split between characters; its own line ends are kept.
QStringList phraseLines(const QString& text, const QFontMetricsF& metrics, double width);

// A label of plain text that wraps between phrases. Its size hint is its text on as few lines as
// its own line ends allow, so a layout with room keeps every line whole; given less, it takes
// the height its phrase lines need.
class PhraseLabel : public QLabel {
public:
    explicit PhraseLabel(const QString& text = {}, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize extra() const;
};

}  // namespace orvanta::ui
