// What a test of phrase-broken text checks of the lines it got.
#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>

#include "ui/PhraseText.h"

namespace orvanta::testing {

// Every line of `lines` ends where `text` may break between phrases.
inline bool breaksBetweenPhrases(const QString& text, const QStringList& lines) {
    const auto ends = ui::phraseEnds(text);
    int at = 0;
    for (const QString& line : lines) {
        at = int(text.indexOf(line, at)) + int(line.size());
        if (std::ranges::find(ends, at) == ends.end()) return false;
    }
    return true;
}

}  // namespace orvanta::testing
