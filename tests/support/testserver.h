#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

class QTcpServer;
class QTcpSocket;

struct TestRoute
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/html; charset=utf-8";
    // Sent verbatim as the Location header when non-empty; a bare path such as "/b"
    // is fine because clients resolve it against the request URL.
    QByteArray location;
    // Applies to requests answered without being held; a released request is answered at once.
    // Sent as the Cache-Control header when non-empty.
    QByteArray cacheControl = "no-store";
    int delayMs = 0;
    bool hold = false;
    // With trickleMs > 0 the body goes out in trickleParts pieces, one every
    // trickleMs: a slow server that keeps making progress.
    int trickleMs = 0;
    int trickleParts = 1;
    // Extra header lines, sent as they are ("Retry-After: 2").
    QList<QByteArray> headers;
    // With cutAfter >= 0, only that many bytes of the body go out (the
    // Content-Length still announces all of it), then the connection is reset.
    qsizetype cutAfter = -1;
    // "user:password": a request without these Basic credentials is answered
    // 401 with a challenge for realm instead.
    QByteArray basicCredentials;
    QByteArray realm = "Vimbrel tests";
};

// Minimal HTTP/1.1 server for tests, bound to 127.0.0.1 only so that tests never
// expose anything on the network. Every response closes the connection, which keeps
// the request bookkeeping trivial and avoids keep-alive surprises in browser engines.
class TestServer : public QObject
{
    Q_OBJECT
public:
    explicit TestServer(QObject *parent = nullptr);
    ~TestServer() override;

    // Listens on a free port of a loopback address (127.0.0.1 unless told).
    bool start(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    // Before start: answers over TLS with this certificate and key (PEM), at
    // https:// addresses.
    bool useTls(const QByteArray &certificate, const QByteArray &key);
    QUrl url(const QString &path = QStringLiteral("/")) const;
    quint16 port() const;

    void setRoute(const QString &path, const TestRoute &route);
    // Each request takes the next answer; the last one stays.
    void setRoutes(const QString &path, const QList<TestRoute> &routes);
    void setPage(const QString &path, const QString &title, const QString &bodyHtml = {});
    void setDefault(const TestRoute &route);

    // At most n requests answered at a time (those waiting out their delay);
    // one more is answered at once with tooMany. 0: no limit.
    void setMaxInFlight(int n, const TestRoute &tooMany);
    // How many answers went out with this status.
    int answered(int status) const { return m_answered.value(status); }

    // Turning this off does not release requests that are already held.
    void holdAll(bool on);
    void release(const QString &path);
    void releaseAll();
    int heldCount() const;

    int requestCount(const QString &path) const;
    // The Authorization header of each request for path ("" when it had none).
    QList<QByteArray> authorizations(const QString &path) const { return m_authorizations.value(path); }
    QStringList requests() const;

Q_SIGNALS:
    void requestReceived(const QString &path);
    void held(const QString &path);

private:
    enum class Phase { Head, Body, Answering };
    enum class HeadResult { Incomplete, Complete, Bad };

    struct Connection
    {
        QByteArray buffer;
        Phase phase = Phase::Head;
        qint64 bodyRemaining = 0;
        QString path;
        bool headOnly = false;
        bool expectContinue = false;
        QByteArray authorization;
    };

    struct HeldRequest
    {
        QPointer<QTcpSocket> socket;
        QString path;
        bool headOnly = false;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void forget(QTcpSocket *socket);
    HeadResult parseHead(Connection &connection);
    void dispatch(QTcpSocket *socket, const QString &path, bool headOnly, const QByteArray &authorization);
    TestRoute routeFor(const QString &path);
    void answerHeld(const HeldRequest &request);
    static void writeResponse(QTcpSocket *socket, const TestRoute &route, bool headOnly);
    static void trickle(QTcpSocket *socket, const QByteArray &rest, qsizetype part, int everyMs);

    QTcpServer *m_server = nullptr;
    bool m_tls = false;
    QHash<QTcpSocket *, Connection> m_connections;
    QHash<QString, TestRoute> m_routes;
    QHash<QString, QList<TestRoute>> m_sequences;
    QHash<QString, QList<QByteArray>> m_authorizations;
    TestRoute m_default;
    QList<HeldRequest> m_held;
    QHash<QString, int> m_counts;
    QStringList m_requests;
    bool m_holdAll = false;
    int m_maxInFlight = 0;
    int m_inFlight = 0;
    TestRoute m_tooMany;
    QHash<int, int> m_answered;
};
