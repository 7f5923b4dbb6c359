/*
 * Serves canned answers to HTTP/1.1 requests on a loopback port. An accepted socket gets a
 * Connection entry that moves from Phase::Head through Phase::Body to Phase::Answering as bytes
 * arrive: onReadyRead collects them, parseHead reads the head, and dispatch picks a route, then
 * writes it, delays it or parks it in m_held until a release. The shared hashes and lists have no
 * lock, so the object belongs to one thread, and emitting a signal or writing can re-enter it and
 * erase entries. TLS has to be set up before start, and the port is known only after it.
 */
#include "testserver.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

const QString kFaviconPath = QStringLiteral("/favicon.ico");

// Anything larger is not a legitimate test request; refusing it bounds memory use.
constexpr qsizetype kMaxHeadSize = 64 * 1024;

// The answer for unregistered paths until setDefault replaces it; an unregistered favicon gets it
// even after that.
TestRoute notFoundRoute()
{
    TestRoute route;
    route.status = 404;
    route.body = "<html><head><title>404</title></head><body>Not found</body></html>";
    return route;
}

// Sent straight from onReadyRead, so a malformed request is neither recorded, held nor delayed.
TestRoute badRequestRoute()
{
    TestRoute route;
    route.status = 400;
    route.body = "<html><head><title>400</title></head><body>Bad request</body></html>";
    return route;
}

// Codes not listed still get a word, which keeps the status line complete; clients act on the
// number.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

bool statusForbidsBody(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Routes are keyed by decoded path so that setRoute("/a b") matches the "%20" form
// a client actually sends; query and fragment are ignored for the lookup.
QString pathFromTarget(const QByteArray &target)
{
    QByteArray raw = target;
    if (!raw.startsWith('/') && raw.contains("://")) {
        // Absolute-form targets are legal HTTP/1.1 and some clients send them.
        raw = QUrl::fromEncoded(raw).path(QUrl::FullyEncoded).toLatin1();
    }
    // The cut comes before decoding, so an encoded "%3F" stays part of the path: "/a%3Fb?x=1"
    // becomes "/a?b".
    for (const char delimiter : {'?', '#'}) {
        const qsizetype at = raw.indexOf(delimiter);
        if (at >= 0)
            raw.truncate(at);
    }
    if (raw.isEmpty())
        return QStringLiteral("/");
    return QUrl::fromPercentEncoding(raw);
}

} // namespace

TestServer::TestServer(QObject *parent) : QObject(parent), m_server(new QTcpServer(this)), m_default(notFoundRoute())
{
    connect(m_server, &QTcpServer::newConnection, this, &TestServer::onNewConnection);
}

TestServer::~TestServer()
{
    m_server->close();
    m_held.clear();
    m_connections.clear();
    // Signals are cut first so that abort() cannot call back into a half-destroyed object.
    const auto sockets = findChildren<QTcpSocket *>(QString(), Qt::FindDirectChildrenOnly);
    // onNewConnection made these sockets direct children. They are deleted here, while the members
    // still exist, rather than by the QObject destructor, which runs after the members are gone.
    for (QTcpSocket *socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

// Swaps the plain server for a TLS one, hence the refusal once listening. On failure the plain
// server stays in place and usable.
bool TestServer::useTls(const QByteArray &certificate, const QByteArray &key)
{
    if (m_server->isListening())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificate));
    configuration.setPrivateKey(QSslKey(key, QSsl::Rsa));
    // PEM text that cannot be parsed gives a null object, and so does a key that is not RSA.
    if (configuration.localCertificate().isNull() || configuration.privateKey().isNull())
        return false;
    auto *server = new QSslServer(this);
    server->setSslConfiguration(configuration);
    // QSslServer queues a socket only once its handshake is done, and this signal marks that
    // moment; newConnection would come while the queue is still empty.
    connect(server, &QTcpServer::pendingConnectionAvailable, this, &TestServer::onNewConnection);
    delete m_server;
    m_server = server;
    m_tls = true;
    return true;
}

// A second call returns true and ignores its address. Port 0 lets the system pick a free port, so
// servers running side by side do not collide.
bool TestServer::start(const QHostAddress &address)
{
    if (m_server->isListening())
        return true;
    // Only ever a loopback address: nothing is exposed beyond this machine.
    if (!address.isLoopback())
        return false;
    return m_server->listen(address, 0);
}

QUrl TestServer::url(const QString &path) const
{
    QString suffix = path.isEmpty() ? QStringLiteral("/") : path;
    if (!suffix.startsWith(QLatin1Char('/')))
        suffix.prepend(QLatin1Char('/'));
    // Parsing the whole string (rather than setPath) keeps any "?query" or "#fragment" intact.
    return QUrl(QStringLiteral("%1://%2:%3")
                    .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(m_server->serverAddress().toString())
                    .arg(port())
                + suffix);
}

quint16 TestServer::port() const
{
    return m_server->serverPort();
}

// The key is compared with the decoded path without its query: register "/a b", not "/a%20b", and
// "/a" for a request to "/a?x=1".
void TestServer::setRoute(const QString &path, const TestRoute &route)
{
    m_routes.insert(path, route);
}

// The last route also goes into m_routes, where routeFor finds it once the sequence is down to
// one. An empty list leaves the path's single route as it was.
void TestServer::setRoutes(const QString &path, const QList<TestRoute> &routes)
{
    m_sequences.insert(path, routes);
    if (!routes.isEmpty())
        m_routes.insert(path, routes.last());
}

// Given routes A, B and C, the first two requests take A and B; from then on the size is 1 and C
// comes from m_routes each time.
TestRoute TestServer::routeFor(const QString &path)
{
    const auto sequence = m_sequences.find(path);
    if (sequence != m_sequences.end() && sequence->size() > 1)
        return sequence->takeFirst();
    return m_routes.value(path, m_default);
}

void TestServer::setPage(const QString &path, const QString &title, const QString &bodyHtml)
{
    TestRoute route;
    // The title is escaped but the body is inserted as HTML. Passing both to one arg() call
    // substitutes them in a single pass, so a "%2" inside the title stays text.
    route.body = QStringLiteral("<html><head><title>%1</title></head><body>%2</body></html>")
                     .arg(title.toHtmlEscaped(), bodyHtml)
                     .toUtf8();
    setRoute(path, route);
}

void TestServer::setDefault(const TestRoute &route)
{
    m_default = route;
}

void TestServer::setMaxInFlight(int n, const TestRoute &tooMany)
{
    m_maxInFlight = n;
    m_tooMany = tooMany;
}

void TestServer::holdAll(bool on)
{
    m_holdAll = on;
}

void TestServer::release(const QString &path)
{
    // Detach first: answering may synchronously disconnect a socket, which edits m_held.
    QList<HeldRequest> matching;
    QList<HeldRequest> remaining;
    for (const HeldRequest &request : std::as_const(m_held))
        (request.path == path ? matching : remaining).append(request);
    m_held = remaining;
    for (const HeldRequest &request : std::as_const(matching))
        answerHeld(request);
}

void TestServer::releaseAll()
{
    // Emptied before answering for the same reason as in release: a disconnect runs forget, which
    // edits m_held.
    const QList<HeldRequest> all = std::exchange(m_held, {});
    for (const HeldRequest &request : all)
        answerHeld(request);
}

int TestServer::heldCount() const
{
    return int(std::count_if(m_held.cbegin(), m_held.cend(),
                             [](const HeldRequest &request) { return !request.socket.isNull(); }));
}

int TestServer::requestCount(const QString &path) const
{
    return m_counts.value(path, 0);
}

QStringList TestServer::requests() const
{
    return m_requests;
}

void TestServer::onNewConnection()
{
    // One signal may stand for several queued connections, so the queue is drained.
    while (m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        socket->setParent(this);
        m_connections.insert(socket, Connection{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            forget(socket);
            socket->deleteLater();
        });
        // Covers sockets deleted without a prior disconnect, so no stale key survives.
        connect(socket, &QObject::destroyed, this, [this, socket] { forget(socket); });
        // Bytes that came before readyRead was connected may raise no further signal, which would
        // leave the request unanswered.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

// Runs on disconnect and again on destruction; the second run finds nothing to remove. The pointer
// serves only as a key and is not dereferenced, as the socket may be half destroyed. By then its
// QPointer is already null, hence the isNull test.
void TestServer::forget(QTcpSocket *socket)
{
    m_connections.remove(socket);
    m_held.removeIf(
        [socket](const HeldRequest &request) { return request.socket.isNull() || request.socket.data() == socket; });
}

// Runs once per batch of bytes and resumes from the stored phase. A request that arrives whole
// passes through all phases in one call.
void TestServer::onReadyRead(QTcpSocket *socket)
{
    const QPointer<QTcpSocket> guard(socket);
    const QByteArray data = socket->readAll();
    auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->phase == Phase::Answering)
        return; // late bytes after the request is complete are drained and dropped

    it->buffer += data;

    if (it->phase == Phase::Head) {
        const HeadResult result = parseHead(*it);
        if (result == HeadResult::Incomplete)
            return;
        if (result == HeadResult::Bad) {
            it->phase = Phase::Answering;
            it->buffer.clear();
            writeResponse(socket, badRequestRoute(), false);
            return;
        }

        // Recorded as soon as the head is complete, before the body is read or the answer chosen,
        // so counts include requests that end up held.
        const QString path = it->path;
        m_requests.append(path);
        ++m_counts[path];
        m_authorizations[path].append(it->authorization);
        Q_EMIT requestReceived(path);

        // A slot may have spun an event loop or torn the socket down.
        if (!guard)
            return;
        // The old iterator may be invalid, because a slot can add or remove connections.
        it = m_connections.find(socket);
        if (it == m_connections.end())
            return;

        if (it->expectContinue && it->bodyRemaining > it->buffer.size())
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }

    if (it->phase == Phase::Body) {
        // Answering before the body is fully read would make the close send a TCP reset,
        // which can destroy the response before the client reads it.
        it->bodyRemaining -= std::min<qint64>(it->bodyRemaining, it->buffer.size());
        // Body bytes are counted, then dropped. With Content-Length 10 and 4 bytes after the head,
        // 6 remain and the next call continues here; the min keeps surplus bytes from making the
        // count negative.
        it->buffer.clear();
        if (it->bodyRemaining > 0)
            return;
    }

    // Set before dispatch so that bytes arriving while the answer is held or delayed cannot start
    // a second one.
    it->phase = Phase::Answering;
    it->buffer.clear();
    // Copied because answering can disconnect synchronously and erase the entry.
    const QString path = it->path;
    const bool headOnly = it->headOnly;
    const QByteArray authorization = it->authorization;
    dispatch(socket, path, headOnly, authorization);
}

// Incomplete leaves the phase at Head, so the next bytes retry from the start of the buffer.
// Complete moves to Body even when no body is due; onReadyRead then falls straight through.
TestServer::HeadResult TestServer::parseHead(Connection &connection)
{
    QByteArray &buffer = connection.buffer;

    // Stray empty lines before a request line are permitted and must be skipped.
    qsizetype start = 0;
    while (start < buffer.size() && (buffer.at(start) == '\r' || buffer.at(start) == '\n'))
        ++start;
    if (start > 0)
        buffer.remove(0, start);

    const qsizetype crlf = buffer.indexOf("\r\n\r\n");
    const qsizetype lf = buffer.indexOf("\n\n");
    qsizetype end = -1;
    qsizetype separator = 0;
    // Bare line feeds are accepted too. The earlier blank line wins, so one inside the body is not
    // taken for the end of the head.
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        end = crlf;
        separator = 4;
    } else if (lf >= 0) {
        end = lf;
        separator = 2;
    }
    if (end < 0)
        return buffer.size() > kMaxHeadSize ? HeadResult::Bad : HeadResult::Incomplete;

    const QByteArray head = buffer.left(end);
    // What stays in the buffer is the start of the body.
    buffer.remove(0, end + separator);

    const QList<QByteArray> lines = head.split('\n');
    // Runs of spaces collapse, so "get  /a HTTP/1.1" yields "get" and "/a". The version is not
    // looked at.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().simplified().split(' ');
    if (requestLine.size() < 2 || requestLine.at(0).isEmpty() || requestLine.at(1).isEmpty())
        return HeadResult::Bad;

    const QByteArray method = requestLine.at(0).toUpper();
    connection.headOnly = method == "HEAD";
    connection.path = pathFromTarget(requestLine.at(1));
    connection.bodyRemaining = 0;
    connection.expectContinue = false;
    connection.authorization.clear();

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or with nothing before it, are skipped rather than refused.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (!ok || length < 0)
                return HeadResult::Bad;
            connection.bodyRemaining = length;
        } else if (name == "authorization") {
            connection.authorization = value;
        } else if (name == "expect") {
            connection.expectContinue = value.toLower() == "100-continue";
        }
    }

    connection.phase = Phase::Body;
    return HeadResult::Complete;
}

// The order of checks decides the outcome: favicon, credentials, hold, in-flight limit, delay.
void TestServer::dispatch(QTcpSocket *socket, const QString &path, bool headOnly, const QByteArray &authorization)
{
    if (path == kFaviconPath) {
        // Browsers fetch favicons on their own schedule; letting them be held or delayed
        // would make held counts depend on background activity.
        writeResponse(socket, m_routes.value(path, notFoundRoute()), headOnly);
        return;
    }

    // Called once per request, because it uses up a step of a sequence.
    TestRoute route = routeFor(path);
    // The match is exact: credentials "a:b" require the header value "Basic YTpi".
    if (!route.basicCredentials.isEmpty() && authorization != "Basic " + route.basicCredentials.toBase64()) {
        TestRoute challenge;
        challenge.status = 401;
        challenge.body = "<html><head><title>Login needed</title></head><body>401</body></html>";
        challenge.headers = {"WWW-Authenticate: Basic realm=\"" + route.realm + '"'};
        // Replaces the whole route, so its own hold and delay do not apply to the challenge;
        // holdAll still does.
        route = challenge;
    }
    if (route.hold || m_holdAll) {
        // Stored before the signal, so a slot on held can release the request at once.
        m_held.append(HeldRequest{socket, path, headOnly});
        Q_EMIT held(path);
        return;
    }

    // With a limit of 2 and two answers waiting out their delay, a third request gets m_tooMany.
    if (m_maxInFlight > 0 && m_inFlight >= m_maxInFlight)
        route = m_tooMany;
    ++m_answered[route.status];
    // Only delayed answers take up a place; others are written within this call.
    if (route.delayMs > 0) {
        ++m_inFlight;
        // The socket is the timer's context, so a connection that vanishes cancels the answer.
        QTimer::singleShot(route.delayMs, socket, [this, socket, route, headOnly] {
            --m_inFlight;
            writeResponse(socket, route, headOnly);
        });
        return;
    }

    writeResponse(socket, route, headOnly);
}

void TestServer::answerHeld(const HeldRequest &request)
{
    if (!request.socket)
        return;
    // Looked up now rather than when held, so a test can change the answer while waiting.
    writeResponse(request.socket.data(), m_routes.value(request.path, m_default), request.headOnly);
}

void TestServer::writeResponse(QTcpSocket *socket, const TestRoute &route, bool headOnly)
{
    // The client may have left while its answer was held or delayed.
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;

    const bool sendBody = !statusForbidsBody(route.status);
    const QByteArray body = sendBody ? route.body : QByteArray();

    QByteArray response;
    response += "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + reasonPhrase(route.status) + "\r\n";
    if (!route.contentType.isEmpty())
        response += "Content-Type: " + route.contentType + "\r\n";
    if (!route.location.isEmpty())
        response += "Location: " + route.location + "\r\n";
    // Taken from the full body, so HEAD, cut and trickled answers announce the same length as a
    // plain one.
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (!route.cacheControl.isEmpty())
        response += "Cache-Control: " + route.cacheControl + "\r\n";
    for (const QByteArray &header : route.headers)
        response += header + "\r\n";
    response += "Connection: close\r\n\r\n";
    // Comes before the cut and trickle cases, which shape only the body.
    if (headOnly) {
        socket->write(response);
        socket->disconnectFromHost();
        return;
    }
    // For a 4000-byte body, 100 announces 4000 and sends 100; 0 sends just the headers.
    if (route.cutAfter >= 0) {
        socket->write(response + body.left(route.cutAfter));
        // write() only buffers, and abort() would discard what has not yet reached the system.
        socket->flush();
        // The pause lets the client read what was sent, since a reset can discard data still
        // unread.
        QTimer::singleShot(50, socket, [socket] {
#ifdef Q_OS_UNIX
            // A reset, not a close: what was sent is all there will be.
            const linger reset{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
#endif
            socket->abort();
        });
        return;
    }
    if (route.trickleMs <= 0 || route.trickleParts <= 1) {
        socket->write(response + body);
        // Closes only after the buffered bytes have gone out.
        socket->disconnectFromHost();
        return;
    }
    socket->write(response);
    // The piece size is rounded up so that no more than trickleParts pieces result: 10 bytes in 4
    // parts gives 13 / 4 = 3, sent as 3, 3, 3 and 1.
    trickle(socket, body, (body.size() + route.trickleParts - 1) / route.trickleParts, route.trickleMs);
}

// Sends one piece now and schedules itself with the remainder, so the first piece follows the
// headers without a wait.
void TestServer::trickle(QTcpSocket *socket, const QByteArray &rest, qsizetype part, int everyMs)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(rest.left(part));
    // True for the last piece, and for an empty body, where both sizes are 0 and the connection
    // closes at once.
    if (rest.size() <= part) {
        socket->disconnectFromHost();
        return;
    }
    // The socket is the timer's context: a connection that vanishes stops the trickle.
    QTimer::singleShot(everyMs, socket,
                       [socket, next = rest.mid(part), part, everyMs] { trickle(socket, next, part, everyMs); });
}
