// The adapter over the real browser engine: loads, refusals, outcomes, logins,
// and how pages nobody has seen are laid out and run. What becomes of a
// completed document (kept, let go, brought back) is tst_keep's.
#include "adapterfixture.h"
#include "procstat.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <functional>
#include <memory>

class TstAdapter : public QObject, private AdapterFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void busyFromTheRequest_data();
    void busyFromTheRequest();
    void stallTimeCountsFromLastProgress_data();
    void stallTimeCountsFromLastProgress();
    void refusals_data();
    void refusals();
    void outcomes_data();
    void outcomes();
    void logins_data();
    void logins();
    void oneLoginForASite();
    void declinedSiteAskedAgainByTheNextLoads();
    void unseenPagesLaidOutAtTheShownWidth_data();
    void unseenPagesLaidOutAtTheShownWidth();
    void unseenPagesLoadAtTheProgramsPriority();

private:
    std::vector<std::unique_ptr<Adapter>> startBehindOneLogin(const QString &prefix, std::optional<Login> answer,
                                                              int &asked);
};

void TstAdapter::initTestCase()
{
    startCase();
}

void TstAdapter::cleanupTestCase()
{
    endCase();
}

void TstAdapter::init()
{
    QVERIFY(startTest());
}

void TstAdapter::cleanup()
{
    endTest();
}

void TstAdapter::busyFromTheRequest_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("title");
    QTest::newRow("reload") << "reload"
                            << "H2";
    QTest::newRow("back") << "back"
                          << "H1";
    QTest::newRow("forward") << "forward"
                             << "H3";
}

// Each request reads as busy from the moment it is asked until it completes,
// once.
void TstAdapter::busyFromTheRequest()
{
    QFETCH(QString, request);
    QFETCH(QString, title);
    Adapter &a = *m_adapter;
    for (int i = 1; i <= 3; ++i)
        m_server->setPage(QStringLiteral("/h%1").arg(i), QStringLiteral("H%1").arg(i));
    // History on both sides of /h2.
    for (int i = 1; i <= 3; ++i)
        QVERIFY(a.load(m_server->url(QStringLiteral("/h%1").arg(i))));
    a.browser->GoBack();
    QVERIFY(waitFor([&] { return a.completions.count() == 4; }, 10000));
    QCOMPARE(a.browser->LocationName(), QStringLiteral("H2"));
    a.completions.clear();

    if (request == QLatin1String("reload"))
        a.browser->Refresh2();
    else if (request == QLatin1String("back"))
        a.browser->GoBack();
    else
        a.browser->GoForward();
    QVERIFY(a.browser->Busy());
    QVERIFY(waitFor([&] { return a.completions.count() == 1; }, 10000));
    QVERIFY(!a.browser->Busy());
    QCOMPARE(a.browser->LocationName(), title);
    QVERIFY(a.settled());
    QCOMPARE(a.completions.count(), 1);
}

void TstAdapter::stallTimeCountsFromLastProgress_data()
{
    QTest::addColumn<bool>("trickles");
    QTest::addColumn<bool>("whole");
    // The stall time is 1 s; both answers take 2.4 s or more.
    QTest::newRow("progress all along: kept whole") << true << true;
    QTest::newRow("no progress: cut at the stall time") << false << false;
}

// A load is stopped only after the stall time without progress, however long
// it takes in all.
void TstAdapter::stallTimeCountsFromLastProgress()
{
    QFETCH(bool, trickles);
    QFETCH(bool, whole);
    Adapter &a = *m_adapter;
    m_factory->setStallTimeout(std::chrono::milliseconds(1000));
    TestRoute slow;
    slow.body = QStringLiteral("<html><head><title>Slow</title></head><body>%1<p id=end>end</p></body></html>")
                    .arg(longBody())
                    .toUtf8();
    if (trickles) {
        slow.trickleMs = 300;
        slow.trickleParts = 8;
    } else {
        slow.hold = true;
    }
    m_server->setRoute(QStringLiteral("/slow"), slow);
    QVERIFY(a.load(m_server->url(QStringLiteral("/slow"))));
    QVERIFY(!a.browser->Busy());
    QCOMPARE(a.completions.count(), 1);
    QCOMPARE(evaluate(a.browser.get(), QStringLiteral("!!document.getElementById('end')")).toBool(), whole);
    if (whole)
        QCOMPARE(a.browser->LocationName(), QStringLiteral("Slow"));
    m_server->releaseAll();
}

void TstAdapter::refusals_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("the program's own first request") << "first request";
    QTest::newRow("a page's own move, once it completed") << "idle";
    QTest::newRow("a page's own move while its load is under way") << "loading";
}

// A navigation the program refuses starts nothing and completes nothing, whether
// the page was idle or loading, and whatever the engine announces for it.
void TstAdapter::refusals()
{
    QFETCH(QString, when);
    Adapter &a = *m_adapter;
    const QUrl refused = m_server->url(QStringLiteral("/refused"));
    m_server->setPage(QStringLiteral("/refused"), QStringLiteral("Refused"));
    a.refuse = [&](const QUrl &url) { return url == refused; };
    QString expected;
    if (when == QLatin1String("first request")) {
        a.browser->Navigate(refused.toString());
        QVERIFY(waitFor([&] { return !a.browser->Busy(); }));
        // The next request is the one that completes, once.
        m_server->setPage(QStringLiteral("/next"), QStringLiteral("Next"));
        QVERIFY(a.load(m_server->url(QStringLiteral("/next"))));
        expected = QStringLiteral("Next");
    } else if (when == QLatin1String("idle")) {
        m_server->setPage(QStringLiteral("/src"), QStringLiteral("Source"),
                          QStringLiteral("<script>window.onload = function() {"
                                         " setTimeout(function() { location.href = '/refused'; }, 100); };</script>"));
        QVERIFY(a.load(m_server->url(QStringLiteral("/src"))));
        QVERIFY(waitFor([&] { return a.asked.contains(refused); }));
        expected = QStringLiteral("Source");
    } else {
        // The page moves while the server holds its image: its own load goes on.
        m_server->setPage(QStringLiteral("/src"), QStringLiteral("Source"),
                          QStringLiteral("<img src='/held.png'><script>location.href = '/refused';</script>"));
        m_server->setRoute(QStringLiteral("/held.png"), heldImage());
        a.browser->Navigate(m_server->url(QStringLiteral("/src")).toString());
        QVERIFY(waitFor([&] { return a.asked.contains(refused) && m_server->heldCount() == 1; }));
        QVERIFY(a.browser->Busy());
        QCOMPARE(a.completions.count(), 0);
        m_server->releaseAll();
        QVERIFY(waitFor([&] { return a.completions.count() == 1; }, 10000));
        expected = QStringLiteral("Source");
    }
    QVERIFY(a.settled());
    QVERIFY(!a.browser->Busy());
    QCOMPARE(a.completions.count(), 1);
    QCOMPARE(a.browser->LocationName(), expected);
    QCOMPARE(m_server->requestCount(QStringLiteral("/refused")), 0);
}

// Engines from Qt 6.6 on tell the answer's headers; older ones do not, and a
// busy site's wait is then guessed.
static int readRetryAfter(int seconds)
{
    return QT_VERSION >= QT_VERSION_CHECK(6, 6, 0) ? seconds : -1;
}

void TstAdapter::outcomes_data()
{
    using Kind = LoadOutcome::Kind;
    using Where = Served::Where;
    QTest::addColumn<Served>("served");
    // A list entry that is not an address, asked for as it stands instead.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    // What the row says: the reason, or the file offered.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("requests");
    // The wait the site asked for, read from its answer where the engine tells
    // the answer's headers (Qt 6.6 and later); -1 for none.
    QTest::addColumn<int>("retryAfter");
    QTest::newRow("200") << Served{} << "" << int(Kind::Page) << 0 << "" << 1 << -1;
    QTest::newRow("404 with a page") << Served{{answerWith(404)}} << "" << int(Kind::HttpError) << 404 << "Not Found"
                                     << 1 << -1;
    QTest::newRow("500, empty") << Served{{answerWith(500, true)}} << "" << int(Kind::HttpError) << 500 << "" << 1
                                << -1;
    QTest::newRow("503") << Served{{answerWith(503, false, {"Retry-After: 2"})}} << "" << int(Kind::HttpError) << 503
                         << "" << 1 << readRetryAfter(2);
    QTest::newRow("429, Retry-After: 1") << Served{{answerWith(429, true, {"Retry-After: 1"})}} << ""
                                         << int(Kind::HttpError) << 429 << "" << 1 << readRetryAfter(1);
    QTest::newRow("reset mid-answer") << Served{{answerCutAfter(1000)}} << "" << int(Kind::CutShort) << 0 << "" << 1
                                      << -1;
    QTest::newRow("refused port") << Served{{}, Where::RefusedPort} << "" << int(Kind::NetworkError)
                                  << NetError::ConnectionRefused << "" << 0 << -1;
    QTest::newRow("unknown name") << Served{{}, Where::UnknownName} << "" << int(Kind::NetworkError)
                                  << NetError::NameNotResolved << "" << 0 << -1;
    QTest::newRow("attachment") << Served{{attachmentRoute()}} << "" << int(Kind::Download) << 0 << "report.zip" << 1
                                << -1;
    QTest::newRow("pdf") << Served{{pdfRoute()}} << "" << int(Kind::Page) << 0 << "" << 1 << -1;
    QTest::newRow("self-signed certificate")
        << Served{{answerRoute()}, Where::SelfSignedServer} << "" << int(Kind::Certificate) << 0 << "" << 0 << -1;
    QTest::newRow("server that never answers")
        << Served{{heldAnswer()}, Where::Server, 300} << "" << int(Kind::Stalled) << 0 << "" << 1 << -1;
    // Not addresses: nothing is run or fetched, and the page does not pass for loaded well.
    QTest::newRow("blanks") << Served{} << "   " << int(Kind::NetworkError) << NetError::InvalidUrl << "" << 0 << -1;
    QTest::newRow("javascript: address") << Served{} << "javascript:document.title='ran'" << int(Kind::NetworkError)
                                         << NetError::InvalidUrl << "" << 0 << -1;
}

// What the real engine reports for each answer, against the test server.
void TstAdapter::outcomes()
{
    QFETCH(Served, served);
    QFETCH(QString, entry);
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(int, requests);
    QFETCH(int, retryAfter);
    Adapter &a = *m_adapter;
    const QString path = QStringLiteral("/answer");
    for (const TestRoute &route : served.routes)
        QVERIFY2(!route.body.isEmpty() || route.status != 200 || route.hold, "a test data file is missing");
    const QUrl url = serve(served, m_server, path);
    QVERIFY(url.isValid());
    if (served.stallMs)
        m_factory->setStallTimeout(std::chrono::milliseconds(served.stallMs));
    QVERIFY(entry.isEmpty() ? a.load(url) : a.load(entry));
    const LoadOutcome outcome = a.browser->outcome();
    QCOMPARE(int(outcome.kind), kind);
    if (code)
        QCOMPARE(outcome.code, code);
    if (!text.isEmpty())
        QCOMPARE(outcome.text, text);
    QCOMPARE(outcome.retryAfterSeconds.value_or(-1), retryAfter);
    QCOMPARE(m_server->requestCount(path), requests);
    QVERIFY(!a.browser->Busy());
}

void TstAdapter::logins_data()
{
    QTest::addColumn<QStringList>("answers"); // user:password per question; "-" cancels
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::newRow("right") << QStringList{"ann:secret"} << int(LoadOutcome::Kind::Page) << "Inside";
    QTest::newRow("wrong, then cancelled")
        << QStringList{"ann:guess", "-"} << int(LoadOutcome::Kind::HttpError) << "Login needed";
    QTest::newRow("wrong, then right") << QStringList{"ann:guess", "ann:secret"} << int(LoadOutcome::Kind::Page)
                                       << "Inside";
    QTest::newRow("cancelled") << QStringList{"-"} << int(LoadOutcome::Kind::HttpError) << "Login needed";
}

// Only what the user typed is sent, once per answer: never empty credentials.
void TstAdapter::logins()
{
    QFETCH(QStringList, answers);
    QFETCH(int, kind);
    QFETCH(QString, title);
    Adapter &a = *m_adapter;
    QList<LoginRequest> asked;
    m_factory->setLoginPrompt([&](const LoginRequest &request) -> std::optional<Login> {
        asked.append(request);
        const QString answer = answers.value(asked.size() - 1, QStringLiteral("-"));
        if (answer == QLatin1String("-"))
            return std::nullopt;
        return Login{answer.section(QLatin1Char(':'), 0, 0), answer.section(QLatin1Char(':'), 1)};
    });
    auto forget = qScopeGuard([&] { m_factory->setLoginPrompt({}); });
    TestRoute inside;
    inside.body = "<html><head><title>Inside</title></head><body>in</body></html>";
    inside.basicCredentials = "ann:secret";
    m_server->setRoute(QStringLiteral("/private"), inside);
    QVERIFY(a.load(m_server->url(QStringLiteral("/private"))));
    QCOMPARE(int(a.browser->outcome().kind), kind);
    if (kind == int(LoadOutcome::Kind::HttpError))
        QCOMPARE(a.browser->outcome().code, 401);
    QCOMPARE(a.browser->LocationName(), title);
    QCOMPARE(asked.size(), answers.size());
    QCOMPARE(asked.first().site, QStringLiteral("127.0.0.1:%1").arg(m_server->port()));
    QCOMPARE(asked.first().realm, QStringLiteral("Vimbrel tests"));
    QVERIFY(!asked.first().refused);
    if (asked.size() > 1)
        QVERIFY(asked.at(1).refused);
    // One request, then two per login given: the page gives up while the
    // user is asked, then asks its site again and answers its question.
    QList<QByteArray> sent{""};
    for (const QString &answer : answers) {
        if (answer != QLatin1String("-"))
            sent << ""
                 << "Basic " + answer.toUtf8().toBase64();
    }
    QCOMPARE(m_server->authorizations(QStringLiteral("/private")), sent);
}

// Three pages behind one login, started at once; the user answers once all
// three have asked, so that the others' questions come while one waits for the
// answer. The pages once all have completed, none if they did not.
std::vector<std::unique_ptr<Adapter>> TstAdapter::startBehindOneLogin(const QString &prefix,
                                                                      std::optional<Login> answer, int &asked)
{
    const auto path = [&](int i) { return QStringLiteral("/%1%2").arg(prefix).arg(i); };
    m_factory->setLoginPrompt([this, answer, &asked, last = path(2)](const LoginRequest &) {
        ++asked;
        waitFor([&] { return m_server->requestCount(last) > 0; }, 5000);
        return answer;
    });
    std::vector<std::unique_ptr<Adapter>> pages;
    for (int i = 0; i < 3; ++i) {
        TestRoute inside;
        inside.body = QStringLiteral("<html><head><title>P%1</title></head></html>").arg(i).toUtf8();
        inside.basicCredentials = "ann:secret";
        m_server->setRoute(path(i), inside);
        pages.push_back(std::make_unique<Adapter>(*m_factory));
    }
    for (int i = 0; i < 3; ++i)
        pages[size_t(i)]->browser->Navigate(m_server->url(path(i)).toString());
    const bool completed = waitFor(
        [&] {
            return std::all_of(pages.begin(), pages.end(), [](const auto &p) { return !p->completions.isEmpty(); });
        },
        10000);
    return completed ? std::move(pages) : std::vector<std::unique_ptr<Adapter>>{};
}

// A list of pages behind one login asks once, though they all ask at once.
void TstAdapter::oneLoginForASite()
{
    int asked = 0;
    auto forget = qScopeGuard([&] { m_factory->setLoginPrompt({}); });
    const auto pages =
        startBehindOneLogin(QStringLiteral("p"), Login{QStringLiteral("ann"), QStringLiteral("secret")}, asked);
    QVERIFY(!pages.empty());
    QCOMPARE(asked, 1);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(pages[size_t(i)]->browser->LocationName(), QStringLiteral("P%1").arg(i));
}

// A site the user declined is not asked again while its pages load, and is
// asked again by the next pages once those loads are over.
void TstAdapter::declinedSiteAskedAgainByTheNextLoads()
{
    int asked = 0;
    auto forget = qScopeGuard([&] { m_factory->setLoginPrompt({}); });
    const auto pages = startBehindOneLogin(QStringLiteral("d"), std::nullopt, asked);
    QVERIFY(!pages.empty());
    QCOMPARE(asked, 1);
    for (const auto &page : pages)
        QCOMPARE(page->browser->outcome().code, 401);
    // The budget's look once nothing loads (due at once) is what forgets the refusal.
    QCoreApplication::processEvents();
    QVERIFY(pages.front()->load(m_server->url(QStringLiteral("/d0"))));
    QCOMPARE(asked, 2);
    QCOMPARE(pages.front()->browser->outcome().code, 401);
}

void TstAdapter::unseenPagesLaidOutAtTheShownWidth_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("loaded") << QStringLiteral("load") << QSize(900, 700);
    QTest::newRow("after the window was made smaller") << QStringLiteral("load") << QSize(640, 480);
    QTest::newRow("loaded again after it was let go") << QStringLiteral("again") << QSize(900, 700);
    QTest::newRow("back to it after it was let go") << QStringLiteral("back") << QSize(900, 700);
    QTest::newRow("gone to another site") << QStringLiteral("site") << QSize(900, 700);
}

// A page nobody has looked at is laid out at the width pages are shown at, the
// last page shown's, however it came to its document; one pixel high, it keeps
// no screenful of pixels nobody sees.
void TstAdapter::unseenPagesLaidOutAtTheShownWidth()
{
    QFETCH(QString, how);
    QFETCH(QSize, shown);
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/a"), QStringLiteral("A"));
    m_server->setPage(QStringLiteral("/b"), QStringLiteral("B"));
    a.host.resize(shown);
    a.showOther(*m_factory);
    a.host.show();
    QVERIFY(waitFor([&] { return a.other->shownView()->size() == shown; }));
    const auto layoutSize = [&] {
        return evaluate(a.browser.get(), QStringLiteral("innerWidth + 'x' + innerHeight")).toString();
    };
    const QString expected = QStringLiteral("%1x1").arg(shown.width());

    QVERIFY(a.load(m_server->url(QStringLiteral("/a"))));
    if (how == QLatin1String("again") || how == QLatin1String("back")) {
        if (how == QLatin1String("back"))
            QVERIFY(a.load(m_server->url(QStringLiteral("/b"))));
        m_factory->setLivePageBudget(0);
        QVERIFY(waitFor([&] { return a.browser->discarded(); }));
        m_settings->restore();
        const qsizetype before = a.completions.count();
        if (how == QLatin1String("back"))
            a.browser->GoBack();
        else
            a.browser->Navigate(m_server->url(QStringLiteral("/a")).toString());
        QVERIFY(waitFor([&] { return a.completions.count() > before; }, 10000));
        QCOMPARE(a.browser->LocationName(), QStringLiteral("A"));
    } else if (how == QLatin1String("site")) {
        QUrl elsewhere = m_server->url(QStringLiteral("/b"));
        elsewhere.setHost(QStringLiteral("localhost"));
        QVERIFY(a.load(elsewhere));
        QCOMPARE(a.browser->LocationName(), QStringLiteral("B"));
    }
    QVERIFY(!a.browser->shownView());
    QTRY_COMPARE_WITH_TIMEOUT(layoutSize(), expected, 5000);
}

// Pages load out of view while the user waits for them: their renderer runs at
// the program's own priority, not lowered as for pages left in the background.
void TstAdapter::unseenPagesLoadAtTheProgramsPriority()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the processes' priorities from /proc");
#endif
    const auto niceOf = [](qint64 pid) { return niceInStat(QStringLiteral("/proc/%1/stat").arg(pid)); };
    Adapter &a = *m_adapter;
    m_server->setPage(QStringLiteral("/a"), QStringLiteral("A"));
    m_server->setPage(QStringLiteral("/b"), QStringLiteral("B"));
    QVERIFY(a.load(m_server->url(QStringLiteral("/a"))));
    QVERIFY(a.load(m_server->url(QStringLiteral("/b"))));
    QVERIFY(!a.browser->shownView());
    // Not lowered below the program's: as root the engine gives its renderers
    // a fixed priority of its own (0 with Qt 6.4, -1 with 6.8), never a lower one.
    const int renderer = niceOf(a.browser->renderProcessId());
    const int program = niceOf(QCoreApplication::applicationPid());
    QVERIFY2(renderer != -100 && program != -100, "the priorities cannot be read");
    QVERIFY2(renderer <= program, qPrintable(QStringLiteral("renderer %1, program %2").arg(renderer).arg(program)));
}

int main(int argc, char **argv)
{
    return runAdapterTest<TstAdapter>(argc, argv);
}

#include "tst_adapter.moc"
