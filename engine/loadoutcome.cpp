/*
 * Classifies how a load ended, words it in French for the user and reads how long a site asked to
 * be left alone. The meaning of code and text depends on kind, so both are read only after
 * switching on it. LoadPacing::loadEnded() relies on transient() to decide whether a page is tried
 * again, and takes the parsed Retry-After, when there is one, in place of its own doubling pause.
 */
#include "loadoutcome.h"

#include <QLocale>
#include <QTimeZone>

#include <algorithm>
#include <climits>

// A retry is worth it only where the same request may soon fare better. Adding a kind or a code
// here makes LoadPacing::loadEnded() schedule new loads for it, up to its MaxRetries.
bool LoadOutcome::transient() const
{
    switch (kind) {
    case Kind::HttpError:
        // Only 429 and 503 count: a 404 or a 500 is final and is not asked for again.
        return pushedBack();
    case Kind::CutShort:
        return true;
    case Kind::NetworkError:
        // A refused connection or an unknown host name is left out, so such a page fails at once
        // without a second try.
        return code == NetError::TimedOut || code == NetError::ConnectionClosed || code == NetError::ConnectionReset
               || code == NetError::ConnectionAborted || code == NetError::ConnectionTimedOut;
    case Kind::Page:
    case Kind::Certificate:
    case Kind::Stalled:
    case Kind::Download:
        return false;
    }
    return false;
}

namespace {

// Several codes share one wording where the difference would tell the user nothing, as with a
// connection reset, closed or aborted. The result is only the reason; describeOutcome() puts the
// failure prefix before it.
QString networkReason(int code, const QString &engineText)
{
    switch (code) {
    case NetError::ConnectionRefused:
        return QStringLiteral("connexion refusée");
    case NetError::NameNotResolved:
    case NetError::NameResolutionFailed:
        return QStringLiteral("nom d'hôte introuvable");
    case NetError::ConnectionReset:
    case NetError::ConnectionClosed:
    case NetError::ConnectionAborted:
        return QStringLiteral("connexion interrompue");
    case NetError::TimedOut:
    case NetError::ConnectionTimedOut:
        return QStringLiteral("délai de connexion dépassé");
    case NetError::AddressUnreachable:
        return QStringLiteral("adresse injoignable");
    case NetError::InternetDisconnected:
        return QStringLiteral("pas de connexion au réseau");
    case NetError::InvalidUrl:
        return QStringLiteral("adresse non valide");
    case NetError::TooManyRedirects:
        return QStringLiteral("trop de redirections");
    case NetError::UnsafePort:
        return QStringLiteral("port interdit");
    case NetError::EmptyResponse:
        return QStringLiteral("réponse vide");
    case NetError::ContentLengthMismatch:
    case NetError::IncompleteChunkedEncoding:
        return QStringLiteral("réponse incomplète");
    case NetError::TooManyRetries:
        return QStringLiteral("identification refusée");
    default:
        break;
    }
    // Other errors are rare enough to be shown as the engine names them.
    const QString name = engineText.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(engineText);
    // The engine's text goes in last, so a percent sign in it is not taken for a place marker.
    // Code -2 with the text "ERR_FAILED" gives "erreur réseau -2 (ERR_FAILED)".
    return QStringLiteral("erreur réseau %1%2").arg(code).arg(name);
}

} // namespace

// A status without an entry, such as 200 or 418, gives an empty string; with an empty text,
// describeOutcome() shows the number alone, without empty parentheses.
QString httpReasonPhrase(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("Bad Request");
    case 401:
        return QStringLiteral("Unauthorized");
    case 402:
        return QStringLiteral("Payment Required");
    case 403:
        return QStringLiteral("Forbidden");
    case 404:
        return QStringLiteral("Not Found");
    case 405:
        return QStringLiteral("Method Not Allowed");
    case 406:
        return QStringLiteral("Not Acceptable");
    case 407:
        return QStringLiteral("Proxy Authentication Required");
    case 408:
        return QStringLiteral("Request Timeout");
    case 409:
        return QStringLiteral("Conflict");
    case 410:
        return QStringLiteral("Gone");
    case 411:
        return QStringLiteral("Length Required");
    case 412:
        return QStringLiteral("Precondition Failed");
    case 413:
        return QStringLiteral("Content Too Large");
    case 414:
        return QStringLiteral("URI Too Long");
    case 415:
        return QStringLiteral("Unsupported Media Type");
    case 416:
        return QStringLiteral("Range Not Satisfiable");
    case 417:
        return QStringLiteral("Expectation Failed");
    case 421:
        return QStringLiteral("Misdirected Request");
    case 422:
        return QStringLiteral("Unprocessable Content");
    case 425:
        return QStringLiteral("Too Early");
    case 426:
        return QStringLiteral("Upgrade Required");
    case 428:
        return QStringLiteral("Precondition Required");
    case 429:
        return QStringLiteral("Too Many Requests");
    case 431:
        return QStringLiteral("Request Header Fields Too Large");
    case 451:
        return QStringLiteral("Unavailable For Legal Reasons");
    case 500:
        return QStringLiteral("Internal Server Error");
    case 501:
        return QStringLiteral("Not Implemented");
    case 502:
        return QStringLiteral("Bad Gateway");
    case 503:
        return QStringLiteral("Service Unavailable");
    case 504:
        return QStringLiteral("Gateway Timeout");
    case 505:
        return QStringLiteral("HTTP Version Not Supported");
    case 507:
        return QStringLiteral("Insufficient Storage");
    case 508:
        return QStringLiteral("Loop Detected");
    case 511:
        return QStringLiteral("Network Authentication Required");
    default:
        return {};
    }
}

// The kind alone chooses the sentence. A download is worded without the failure prefix, although
// failed() is true for it as for every kind but Page.
QString describeOutcome(const LoadOutcome &outcome)
{
    const QString failure = QStringLiteral("Échec : ");
    switch (outcome.kind) {
    case LoadOutcome::Kind::Page:
        return {};
    case LoadOutcome::Kind::HttpError:
        return outcome.text.isEmpty()
                   ? failure + QStringLiteral("erreur HTTP %1").arg(outcome.code)
                   : failure + QStringLiteral("erreur HTTP %1 (%2)").arg(outcome.code).arg(outcome.text);
    case LoadOutcome::Kind::NetworkError:
        return failure + networkReason(outcome.code, outcome.text);
    case LoadOutcome::Kind::CutShort:
        return failure + QStringLiteral("réponse interrompue");
    case LoadOutcome::Kind::Certificate:
        return failure + QStringLiteral("certificat non valide");
    case LoadOutcome::Kind::Stalled:
        return failure + QStringLiteral("aucune réponse, chargement arrêté");
    case LoadOutcome::Kind::Download: {
        const QString type = outcome.mimeType.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(outcome.mimeType);
        // Both values are filled in by one arg() call: a file name that itself contains "%2" stays
        // as it is, where chained calls would put the type inside it.
        return QStringLiteral("Téléchargement non enregistré : %1%2").arg(outcome.text, type);
    }
    }
    return {};
}

// An empty result and zero differ for the caller: with zero, LoadPacing::retryWaitMs() waits 0 ms,
// while with an empty result it falls back on its own pause.
std::optional<int> parseRetryAfter(const QString &value, const QDateTime &now)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool number = false;
    const qlonglong seconds = trimmed.toLongLong(&number);
    // "120" gives 120 and "-5" gives nothing. Larger values are capped at INT_MAX before the
    // narrowing to int; digits too many for a qlonglong do not count as a number and then fail as
    // a date too.
    if (number)
        return seconds < 0 ? std::nullopt : std::optional<int>(int(std::min<qlonglong>(seconds, INT_MAX)));
    // An HTTP date, always in English and in GMT.
    const QDateTime read = QLocale::c().toDateTime(trimmed, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!read.isValid())
        return std::nullopt;
    // The quoted GMT in the format is matched as plain letters and sets no time zone, so the date
    // and time read are taken again as UTC. Without this the wait would be off by the machine's
    // offset from UTC.
    const qint64 wait = now.secsTo(QDateTime(read.date(), read.time(), QTimeZone::utc()));
    // A date 90 seconds ahead gives 90; one already past gives 0, not a negative wait.
    return int(std::clamp<qint64>(wait, 0, INT_MAX));
}
