#include "ui/PhraseText.h"

#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>

#include <unicode/brkiter.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace orvanta::ui {
namespace {

// ICU's line breaking with phrase-based breaks for Japanese (the "lw=phrase" key); other scripts
// get the ordinary rules. Made once: it loads its data on creation.
icu::BreakIterator* phraseBreaker() {
    static const std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createLineInstance(icu::Locale("ja", nullptr, nullptr, "lw=phrase"), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return breaker.get();
}

// Trailing spaces hang past the line's end.
double inkWidth(const QFontMetricsF& metrics, const QString& text, int from, int to) {
    while (to > from && text.at(to - 1).isSpace()) --to;
    return metrics.horizontalAdvance(text.mid(from, to - from));
}

// The end of the longest run of whole characters from `from` that fits, at least one character.
int characterFit(const QString& text, int from, int limit, const QFontMetricsF& metrics, double width) {
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(from);
    int end = characters.toNextBoundary();
    for (int next = end; next != -1 && next <= limit; next = characters.toNextBoundary()) {
        if (inkWidth(metrics, text, from, next) > width) break;
        end = next;
    }
    return end;
}

void addParagraphLines(const QString& paragraph, const QFontMetricsF& metrics, double width, QStringList& lines) {
    const std::vector<int> ends = phraseEnds(paragraph);
    int start = 0;
    do {
        int end = start;
        for (const int next : ends) {
            if (next <= start) continue;
            if (end > start && inkWidth(metrics, paragraph, start, next) > width) break;
            end = next;
            if (inkWidth(metrics, paragraph, start, end) > width) {
                end = characterFit(paragraph, start, next, metrics, width);
                break;
            }
        }
        QString line = paragraph.mid(start, end - start);
        while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        lines << line;
        start = end;
    } while (start < paragraph.size());
}

}  // namespace

std::vector<int> phraseEnds(const QString& text) {
    std::vector<int> ends;
    if (icu::BreakIterator* breaker = phraseBreaker()) {
        const icu::UnicodeString units(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
        breaker->setText(units);
        for (int32_t at = breaker->next(); at != icu::BreakIterator::DONE; at = breaker->next()) ends.push_back(at);
        // The iterator keeps no reference past this call.
        breaker->setText(icu::UnicodeString());
    }
    if (ends.empty() || ends.back() != text.size()) ends.push_back(int(text.size()));
    return ends;
}

QStringList phraseLines(const QString& text, const QFontMetricsF& metrics, double width) {
    QStringList lines;
    for (const QString& paragraph : text.split('\n')) addParagraphLines(paragraph, metrics, width, lines);
    return lines;
}

// ---------------------------------------------------------------------------------------------

PhraseLabel::PhraseLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QSize PhraseLabel::extra() const {
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right() + 2 * margin(), margins.top() + margins.bottom() + 2 * margin()};
}

QSize PhraseLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    double width = 0;
    const QStringList paragraphs = text().split('\n');
    for (const QString& paragraph : paragraphs)
        width = std::max(width, inkWidth(metrics, paragraph, 0, int(paragraph.size())));
    return QSize(int(std::ceil(width)), int(std::ceil(metrics.lineSpacing() * paragraphs.size()))) + extra();
}

// As narrow as its widest phrase.
QSize PhraseLabel::minimumSizeHint() const {
    const QFontMetricsF metrics(font());
    const QString shown = text();
    double width = 0;
    int start = 0;
    for (const int end : phraseEnds(shown)) {
        width = std::max(width, inkWidth(metrics, shown, start, end));
        start = end;
    }
    return QSize(int(std::ceil(width)), int(std::ceil(metrics.lineSpacing()))) + extra();
}

int PhraseLabel::heightForWidth(int width) const {
    const QFontMetricsF metrics(font());
    const int lines = int(phraseLines(text(), metrics, width - extra().width()).size());
    return int(std::ceil(metrics.lineSpacing() * lines)) + extra().height();
}

void PhraseLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetricsF metrics(font());
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    const QStringList lines = phraseLines(text(), metrics, area.width());
    // The block of lines stands in the label's height as the alignment says, as a label's text does.
    const double room = std::max(0.0, area.height() - metrics.lineSpacing() * double(lines.size()));
    double y = area.top() + ((alignment() & Qt::AlignBottom) ? room : (alignment() & Qt::AlignVCenter) ? room / 2 : 0);
    for (const QString& line : lines) {
        const QRect lineArea(area.left(), int(y), area.width(), int(std::ceil(metrics.lineSpacing())));
        style()->drawItemText(&painter, lineArea, int(horizontal | Qt::AlignTop), palette(), isEnabled(), line,
                              foregroundRole());
        y += metrics.lineSpacing();
    }
}

}  // namespace orvanta::ui
