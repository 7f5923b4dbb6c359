// The program's rules that need no browser and no window, as tables: the
// login book's, when failed pages are tried again and paced sites go next,
// and how a page's document may go from one life to another.
#include "documentlife.h"
#include "loadpacing.h"
#include "loginbook.h"

#include <QCoreApplication>
#include <QHash>
#include <QTest>

class TstPolicies : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loginBook_data();
    void loginBook();
    void loadPacing_data();
    void loadPacing();
    void documentLife_data();
    void documentLife();
};

void TstPolicies::loginBook_data()
{
    // Steps, in order, each run once the event loop has turned:
    //   "ask SITE REALM => wait|send USER:PASSWORD|give up"   the engine's question
    //   "refused SITE REALM => ..."   the same, the login sent last turned down
    //   "proxy SITE REALM => ..."     a proxy's question
    //   "answer SITE REALM USER:PASSWORD|-"   the user's answer ("-" declines)
    //   "asked N [refused]"           the user was asked N times in all (the last
    //                                 time told the login before was refused)
    //   "holding SITE" / "free SITE"  whether the site's pages are held for a question
    //   "forget"                      the loads are over: declined sites may ask again
    //   "no one to ask"               the book has no way to ask the user
    //   "load began" / "load ended"   a page's load, the login's wait included;
    //   "load ended, began"           one ends and the next starts in the same turn
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("asked once per site and realm")
        << QStringList{"ask a r => wait", "ask a r => wait",   "ask a other => wait",    "asked 2", "holding a",
                       "free b",          "answer a r ann:pw", "ask a r => send ann:pw", "asked 2", "answer a other -",
                       "free a"};
    QTest::newRow("a refused login is never sent again, a cancel after it included")
        << QStringList{"ask a r => wait",
                       "answer a r ann:guess",
                       "ask a r => send ann:guess",
                       "refused a r => wait",
                       "asked 2 refused",
                       "answer a r -",
                       "ask a r => give up",
                       "forget",
                       "ask a r => wait",
                       "asked 3",
                       "answer a r -",
                       "ask a r => give up"};
    QTest::newRow("declined: not asked again while its pages load") << QStringList{
        "ask a r => wait", "answer a r -", "ask a r => give up", "asked 1", "forget", "ask a r => wait", "asked 2"};
    QTest::newRow("declined: forgotten once no load is under way on a turn")
        << QStringList{"load began",         "ask a r => wait", "answer a r -",   "load ended, began",
                       "ask a r => give up", "load ended",      "ask a r => wait"};
    QTest::newRow("an empty user name is no answer")
        << QStringList{"ask a r => wait", "answer a r :secret", "ask a r => give up"};
    QTest::newRow("the refused login typed again is asked again, never sent")
        << QStringList{"ask a r => wait",     "answer a r ann:guess", "ask a r => send ann:guess",
                       "refused a r => wait", "answer a r ann:guess", "asked 3 refused",
                       "holding a",           "answer a r ann:right", "ask a r => send ann:right"};
    QTest::newRow("a proxy is not the site") << QStringList{"ask a r => wait",   "proxy a r => wait", "asked 2",
                                                            "answer a r ann:pw", "proxy a r => wait", "free a"};
    QTest::newRow("no one to ask: nothing is sent") << QStringList{"no one to ask", "ask a r => give up", "free a"};
}

void TstPolicies::loginBook()
{
    QFETCH(QStringList, steps);
    LoginBook book;
    QList<LoginRequest> asked;
    QHash<QString, LoginBook::Reply> replies;
    book.setAsker([&](const LoginRequest &request, LoginBook::Reply reply) {
        asked.append(request);
        replies.insert(LoginBook::keyOf(request), std::move(reply));
    });
    const auto loginText = [](const Login &login) { return login.user + QLatin1Char(':') + login.password; };
    for (const QString &step : steps) {
        QCoreApplication::processEvents();
        const QString want = step.section(QStringLiteral(" => "), 1);
        const QStringList words = step.section(QStringLiteral(" => "), 0, 0).split(QLatin1Char(' '));
        const QString &verb = words.first();
        if (verb == QLatin1String("ask") || verb == QLatin1String("refused") || verb == QLatin1String("proxy")) {
            const LoginBook::Decision decision = book.decide(LoginRequest{
                words.at(1), words.at(2), verb == QLatin1String("proxy"), verb == QLatin1String("refused")});
            QString got;
            switch (decision.kind) {
            case LoginBook::Decision::Kind::Wait:
                got = QStringLiteral("wait");
                break;
            case LoginBook::Decision::Kind::GiveUp:
                got = QStringLiteral("give up");
                break;
            case LoginBook::Decision::Kind::Send:
                got = QStringLiteral("send ") + loginText(decision.login);
                break;
            }
            QVERIFY2(got == want, qPrintable(step + QStringLiteral(": ") + got));
        } else if (verb == QLatin1String("answer")) {
            const QString key = LoginBook::keyOf(LoginRequest{words.at(1), words.at(2), false, false});
            QVERIFY2(replies.contains(key), qPrintable(step));
            const QString answer = words.at(3);
            replies.take(key)(answer == QLatin1String("-")
                                  ? std::nullopt
                                  : std::optional<Login>(Login{answer.section(QLatin1Char(':'), 0, 0),
                                                               answer.section(QLatin1Char(':'), 1)}));
        } else if (verb == QLatin1String("asked")) {
            QVERIFY2(asked.size() == words.at(1).toInt(), qPrintable(step + QStringLiteral(": %1").arg(asked.size())));
            QVERIFY2(asked.last().refused == (words.value(2) == QLatin1String("refused")), qPrintable(step));
        } else if (verb == QLatin1String("holding") || verb == QLatin1String("free")) {
            QVERIFY2(book.askingFor(words.at(1)) == (verb == QLatin1String("holding")), qPrintable(step));
        } else if (verb == QLatin1String("forget")) {
            book.forgetDeclined();
        } else if (step == QLatin1String("load began")) {
            book.loadBegan();
        } else if (step == QLatin1String("load ended")) {
            book.loadEnded();
        } else if (step == QLatin1String("load ended, began")) {
            book.loadEnded();
            book.loadBegan();
        } else if (step == QLatin1String("no one to ask")) {
            book.setAsker({});
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
        }
    }
}

void TstPolicies::loadPacing_data()
{
    // Steps, in order:
    //   "end HOST ANSWER TRIES @T => retry @T2|never"   a load of the host's ended at T,
    //       the page tried again by itself TRIES times; ANSWER is an HTTP status, with
    //       "+S" for a Retry-After of S seconds, or "refused", "reset", "timeout"
    //   "may HOST @T [loading] => yes|no"   may a page of the host start at T (one of
    //       its pages still loading)
    //   "start HOST @T"   a page of the host starts
    //   "reset"   the list is over
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("busy: tried again after a pause that doubles, twice") << QStringList{
        "end a 503 0 @0 => retry @2000", "end a 503 1 @2000 => retry @6000", "end a 503 2 @6000 => never"};
    QTest::newRow("the wait the site asks for, within bounds") << QStringList{
        "end a 429+5 0 @0 => retry @5000", "end b 503+100000 0 @0 => retry @300000", "end c 503+0 0 @10 => retry @10"};
    QTest::newRow("broken or timed out: tried again, the site not paced")
        << QStringList{"end a reset 0 @0 => retry @2000", "end a timeout 1 @0 => retry @4000", "may a @0 => yes",
                       "start a @0", "may a @1 loading => yes"};
    QTest::newRow("not tried again") << QStringList{"end a 404 0 @0 => never", "end a 500 0 @0 => never",
                                                    "end a refused 0 @0 => never", "end a 200 0 @0 => never"};
    QTest::newRow("a site that pushed back: one page at a time, spaced, others free")
        << QStringList{"end a 503 0 @0 => retry @2000",
                       "may a @1999 => no",
                       "may a @2000 => yes",
                       "may a @2000 loading => no",
                       "may a @9000 loading => no",
                       "start a @2000",
                       "may a @3999 => no",
                       "may a @4000 => yes",
                       "may b @0 => yes",
                       "may b @0 loading => yes"};
    QTest::newRow("turned away together: one wait; pushed back after it: longer")
        << QStringList{"end a 503 0 @0 => retry @2000",
                       "end a 503 0 @100 => retry @2100",
                       "may a @2000 => no",
                       "may a @2100 => yes",
                       "end a 503 1 @2100 => retry @6100",
                       "may a @6099 => no",
                       "may a @6100 => yes"};
    QTest::newRow("the next list starts with every site free")
        << QStringList{"end a 503 0 @0 => retry @2000", "may a @0 => no", "reset", "may a @0 => yes"};
}

void TstPolicies::loadPacing()
{
    QFETCH(QStringList, steps);
    LoadPacing pacing;
    const auto at = [](const QString &word) { return word.mid(1).toLongLong(); };
    for (const QString &step : steps) {
        const QString want = step.section(QStringLiteral(" => "), 1);
        const QStringList words = step.section(QStringLiteral(" => "), 0, 0).split(QLatin1Char(' '));
        const QString &verb = words.first();
        if (verb == QLatin1String("end")) {
            const QString answer = words.at(2).section(QLatin1Char('+'), 0, 0);
            LoadOutcome outcome;
            if (answer == QLatin1String("refused"))
                outcome = LoadOutcome{LoadOutcome::Kind::NetworkError, NetError::ConnectionRefused, {}, {}, {}};
            else if (answer == QLatin1String("reset"))
                outcome = LoadOutcome{LoadOutcome::Kind::NetworkError, NetError::ConnectionReset, {}, {}, {}};
            else if (answer == QLatin1String("timeout"))
                outcome = LoadOutcome{LoadOutcome::Kind::NetworkError, NetError::TimedOut, {}, {}, {}};
            else if (answer != QLatin1String("200"))
                outcome = LoadOutcome{LoadOutcome::Kind::HttpError, answer.toInt(), {}, {}, {}};
            if (words.at(2).contains(QLatin1Char('+')))
                outcome.retryAfterSeconds = words.at(2).section(QLatin1Char('+'), 1).toInt();
            const std::optional<qint64> due =
                pacing.loadEnded(words.at(1), outcome, words.at(3).toInt(), at(words.at(4)));
            const QString got = due ? QStringLiteral("retry @%1").arg(*due) : QStringLiteral("never");
            QVERIFY2(got == want, qPrintable(step + QStringLiteral(": ") + got));
        } else if (verb == QLatin1String("may")) {
            const bool may = pacing.mayStart(words.at(1), words.value(3) == QLatin1String("loading"), at(words.at(2)));
            QVERIFY2(may == (want == QLatin1String("yes")), qPrintable(step));
        } else if (verb == QLatin1String("start")) {
            pacing.started(words.at(1), at(words.at(2)));
        } else if (verb == QLatin1String("reset")) {
            pacing.reset();
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
        }
    }
}

void TstPolicies::documentLife_data()
{
    QTest::addColumn<DocumentLife>("from");
    // Every life it may go to, itself included.
    QTest::addColumn<QList<DocumentLife>>("to");
    using L = DocumentLife;
    QTest::newRow("live: asked, written, let go or kept")
        << L::Live << QList<L>{L::Live, L::Asking, L::Saving, L::Kept, L::Discarded};
    QTest::newRow("asking: answered, or moot") << L::Asking << QList<L>{L::Asking, L::Live, L::Saving, L::Kept};
    QTest::newRow("saving: written, not written, or moot")
        << L::Saving << QList<L>{L::Saving, L::Live, L::Kept, L::Discarded};
    QTest::newRow("kept: back to life only") << L::Kept << QList<L>{L::Kept, L::Live};
    QTest::newRow("discarded: back to life only") << L::Discarded << QList<L>{L::Discarded, L::Live};
}

void TstPolicies::documentLife()
{
    QFETCH(DocumentLife, from);
    QFETCH(QList<DocumentLife>, to);
    for (DocumentLife next :
         {DocumentLife::Live, DocumentLife::Asking, DocumentLife::Saving, DocumentLife::Kept, DocumentLife::Discarded})
        QVERIFY2(documentLifeMayChange(from, next) == to.contains(next), documentLifeName(next));
}

QTEST_GUILESS_MAIN(TstPolicies)
#include "tst_policies.moc"
