#pragma once

#include <QString>
#include <QStringList>

// What the user types into the search field, read as words: a "phrase in
// quotes" and a prefix (cardam*) have their meaning; whatever else the
// full-text engine would read as syntax (parentheses, a minus, AND, NEAR, a
// column name) is taken as words, and a star anywhere but at a word's end is
// dropped, so no typing can make a query that fails.
namespace SearchQuery {

// More is cut off: a query is read whole at each keystroke.
inline constexpr int MaxTypedChars = 1000;
inline constexpr int MaxTerms = 16;

struct Parsed
{
    // An expression for the engine's MATCH: every term quoted, all of them
    // required; empty when nothing typed can be found.
    QString match;
    // The terms as typed (a phrase's words together), without quotes or star.
    QStringList terms;
};

Parsed parse(const QString &typed);

// text with each half of a surrogate pair that has no other half made a
// space: the engine reads text as UTF-8, where such a half is no character.
QString withoutLoneSurrogates(QString text);

} // namespace SearchQuery
