#include "searchquery.h"

namespace {

// A character the engine's tokenizer keeps in a word: letters, digits, marks
// and private-use characters; it parts words at everything else (spaces,
// punctuation, symbols such as + or €).
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c.category() == QChar::Other_PrivateUse;
}

bool hasWord(const QString &term)
{
    return std::any_of(term.begin(), term.end(), isWordChar);
}

// A term as a string of the engine's syntax. A term never holds a quote:
// quotes begin and end phrases, so they part terms.
QString quoted(const QString &term)
{
    Q_ASSERT(!term.contains(QLatin1Char('"')));
    return QLatin1Char('"') + term + QLatin1Char('"');
}

} // namespace

SearchQuery::Parsed SearchQuery::parse(const QString &typed)
{
    // Control and format characters (a pasted tab, a bidi mark) part words.
    QString text = withoutLoneSurrogates(typed.left(MaxTypedChars));
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    }

    Parsed parsed;
    QStringList parts;
    auto add = [&](QString term, bool prefix) {
        term = term.trimmed();
        if (parsed.terms.size() >= MaxTerms || !hasWord(term))
            return;
        parsed.terms.append(term);
        parts.append(prefix ? quoted(term) + QLatin1Char('*') : quoted(term));
    };

    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('"')) {
            // A phrase, to the next quote or the end of what was typed.
            const qsizetype end = text.indexOf(QLatin1Char('"'), i + 1);
            const qsizetype stop = end < 0 ? n : end;
            QString phrase = text.mid(i + 1, stop - i - 1);
            const bool prefix = end >= 0 && end + 1 < n && text.at(end + 1) == QLatin1Char('*');
            add(phrase, prefix);
            i = end < 0 ? n : end + (prefix ? 2 : 1);
        } else {
            qsizetype end = i;
            while (end < n && !text.at(end).isSpace() && text.at(end) != QLatin1Char('"'))
                ++end;
            QString word = text.mid(i, end - i);
            // A star ends a prefix; anywhere else it is nothing to find.
            const bool prefix = word.endsWith(QLatin1Char('*'));
            while (word.endsWith(QLatin1Char('*')))
                word.chop(1);
            word.remove(QLatin1Char('*'));
            add(word, prefix);
            i = end;
        }
    }
    parsed.match = parts.join(QLatin1Char(' '));
    return parsed;
}

QString SearchQuery::withoutLoneSurrogates(QString text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QLatin1Char(' ');
    }
    return text;
}
