#pragma once

#include "testserver.h"
#include "wait.h"
#include "webenginebrowser.h"
#include "webenginefactory.h"

#include <QFile>
#include <QTest>
#include <QVariant>

#include <memory>

// Runs a script in the page's document and waits for its value. Scripts run in
// the order they were asked for, so an answer also means that every script asked
// for before it has run and answered.
inline QVariant evaluate(WebEngineBrowser *browser, const QString &script)
{
    // Shared with the callback, which may come after this returns (a late
    // answer, or the empty one given when the page goes).
    struct Answer
    {
        QVariant value;
        bool given = false;
    };
    const auto answer = std::make_shared<Answer>();
    browser->runJavaScript(script, [answer](const QVariant &value) {
        answer->value = value;
        answer->given = true;
    });
    if (!waitFor([&] { return answer->given; }, 5000))
        qWarning("no answer from the page");
    return answer->value;
}

// Text enough to scroll well past a view's height.
inline QString longBody()
{
    QString body;
    for (int i = 0; i < 300; ++i)
        body += QStringLiteral("<p>Paragraph %1 with words enough to fill a line or two of the page.</p>").arg(i);
    return body;
}

// The answers both outcome tables serve: a page long enough to be cut short,
// a PDF document, an attachment.
inline TestRoute answerRoute()
{
    TestRoute route;
    route.body = "<html><head><title>Answer</title></head><body>" + QByteArray(4000, 'x') + "</body></html>";
    return route;
}

inline TestRoute pdfRoute()
{
    TestRoute route;
    QFile pdf(QFINDTESTDATA("../data/page.pdf"));
    if (pdf.open(QIODevice::ReadOnly))
        route.body = pdf.readAll();
    route.contentType = "application/pdf";
    return route;
}

inline TestRoute attachmentRoute()
{
    TestRoute route;
    route.contentType = "application/zip";
    route.headers = {"Content-Disposition: attachment; filename=\"report.zip\""};
    route.body = "PK";
    return route;
}

// A server answering over TLS with the self-signed certificate of tests/data;
// null when it cannot start.
inline std::unique_ptr<TestServer> selfSignedServer()
{
    auto server = std::make_unique<TestServer>();
    QFile certificate(QFINDTESTDATA("../data/selfsigned.crt"));
    QFile key(QFINDTESTDATA("../data/selfsigned.key"));
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)
        || !server->useTls(certificate.readAll(), key.readAll()) || !server->start())
        return nullptr;
    return server;
}

// The answer page with another status; without its body when empty.
inline TestRoute answerWith(int status, bool empty = false, QList<QByteArray> headers = {})
{
    TestRoute route = answerRoute();
    route.status = status;
    if (empty)
        route.body.clear();
    route.headers = std::move(headers);
    return route;
}

// The answer never comes: the server holds the request.
inline TestRoute heldAnswer()
{
    TestRoute route = answerRoute();
    route.hold = true;
    return route;
}

// The answer page cut short after that many bytes, the connection reset.
inline TestRoute answerCutAfter(qsizetype bytes)
{
    TestRoute route = answerRoute();
    route.cutAfter = bytes;
    return route;
}

// The answer page, once the request carries these Basic credentials.
inline TestRoute answerBehindLogin(const QByteArray &credentials)
{
    TestRoute route = answerRoute();
    route.basicCredentials = credentials;
    return route;
}

// What one row of an outcome table serves, and where its page is asked for.
struct Served
{
    enum class Where {
        // The test server, with these routes.
        Server,
        // The same over TLS with a self-signed certificate.
        SelfSignedServer,
        // A port nobody listens on.
        RefusedPort,
        // A host name that never resolves.
        UnknownName,
    };
    // Answered in turn, the last one kept.
    QList<TestRoute> routes = {answerRoute()};
    Where where = Where::Server;
    // How long a load may go without progress; the browsers' own when 0.
    int stallMs = 0;
};
Q_DECLARE_METATYPE(Served)

// Serves a row at path; the address to ask for, or an empty one when its
// server could not start. server may be replaced by the row's own.
inline QUrl serve(const Served &served, std::unique_ptr<TestServer> &server, const QString &path)
{
    switch (served.where) {
    case Served::Where::SelfSignedServer:
        server = selfSignedServer();
        if (!server)
            return {};
        break;
    case Served::Where::RefusedPort: {
        TestServer gone;
        return gone.start() ? gone.url(path) : QUrl();
    }
    case Served::Where::UnknownName:
        return QUrl(QStringLiteral("http://nowhere.invalid") + path);
    case Served::Where::Server:
        break;
    }
    if (served.routes.size() == 1)
        server->setRoute(path, served.routes.first());
    else
        server->setRoutes(path, served.routes);
    return server->url(path);
}

// An image the server keeps waiting, so that its page stays loading.
inline TestRoute heldImage()
{
    TestRoute image;
    image.hold = true;
    image.contentType = "image/png";
    return image;
}

// The settings a web test may change on the browsers' factory, as they were at
// the start, put back after each test.
class FactorySettings
{
public:
    explicit FactorySettings(WebEngineBrowserFactory &factory)
        : m_factory(factory),
          m_livePages(factory.livePageBudget()),
          m_loadingMemoryKiB(factory.loadingMemoryKiB()),
          m_stallTimeout(factory.stallTimeout()),
          m_copyWaitLimit(factory.copyWaitLimit()),
          m_snapshotFolder(factory.snapshotFolder())
    {}
    void restore()
    {
        m_factory.setLivePageBudget(m_livePages);
        m_factory.setLoadingMemoryKiB(m_loadingMemoryKiB);
        m_factory.setStallTimeout(m_stallTimeout);
        m_factory.setCopyWaitLimit(m_copyWaitLimit);
        m_factory.setSnapshotFolder(m_snapshotFolder);
    }
    const QString &snapshotFolder() const { return m_snapshotFolder; }

private:
    WebEngineBrowserFactory &m_factory;
    int m_livePages;
    qint64 m_loadingMemoryKiB;
    std::chrono::milliseconds m_stallTimeout;
    std::chrono::milliseconds m_copyWaitLimit;
    QString m_snapshotFolder;
};
