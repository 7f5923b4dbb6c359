#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// What came back for a page's load. A load that fails still completes (and
// counts as loaded); this says how it went.
struct LoadOutcome
{
    enum class Kind {
        // A document, as the site sent it.
        Page,
        // The site answered with an HTTP error status; its page is shown.
        HttpError,
        // No answer: refused, reset, name not resolved, timed out... code is
        // the engine's network error code (negative, as the engine numbers them).
        NetworkError,
        // The answer was cut short after part of the page came in.
        CutShort,
        // The site's certificate was not valid; nothing was asked of it.
        Certificate,
        // Nothing came in for a long while: the load was stopped.
        Stalled,
        // An answer the engine does not show as a page (an attachment, an
        // archive): not saved; text holds the file's name, mimeType its type.
        Download,
    };

    Kind kind = Kind::Page;
    // The HTTP status, or the engine's error code.
    int code = 0;
    // The HTTP reason phrase, or the engine's error text, or the file's name.
    QString text;
    QString mimeType;
    // How long the site asked to be left alone (its Retry-After), when it said.
    std::optional<int> retryAfterSeconds;

    bool failed() const { return kind != Kind::Page; }
    // Worth trying again by itself a little later: the site is busy (503, 429),
    // or the connection broke or timed out on the way.
    bool transient() const;
    // The site pushed back: its other pages are paced.
    bool pushedBack() const { return kind == Kind::HttpError && (code == 429 || code == 503); }

    friend bool operator==(const LoadOutcome &, const LoadOutcome &) = default;
};

// The engine's network error codes the program tells apart.
namespace NetError {
constexpr int Aborted = -3;
constexpr int TimedOut = -7;
constexpr int ConnectionClosed = -100;
constexpr int ConnectionReset = -101;
constexpr int ConnectionRefused = -102;
constexpr int ConnectionAborted = -103;
constexpr int NameNotResolved = -105;
constexpr int InternetDisconnected = -106;
constexpr int AddressUnreachable = -109;
constexpr int ConnectionTimedOut = -118;
constexpr int NameResolutionFailed = -137;
constexpr int InvalidUrl = -300;
constexpr int TooManyRedirects = -310;
constexpr int UnsafePort = -312;
constexpr int EmptyResponse = -324;
constexpr int ContentLengthMismatch = -354;
constexpr int IncompleteChunkedEncoding = -355;
constexpr int TooManyRetries = -375;
} // namespace NetError

// The reason, in French, that a failed page's row gives ("Échec : erreur HTTP
// 404 (Not Found)"); empty for a page that loaded well.
QString describeOutcome(const LoadOutcome &outcome);

// The standard reason phrase of an HTTP status ("Not Found"); empty for
// codes without one.
QString httpReasonPhrase(int status);

// A Retry-After value: a number of seconds, or an HTTP date (then counted from
// now). Empty when it is neither; never below zero.
std::optional<int> parseRetryAfter(const QString &value, const QDateTime &now);
