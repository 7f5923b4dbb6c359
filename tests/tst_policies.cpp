// The program's rules that need no browser and no window, as tables: the
// login book's.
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
        } else if (step == QLatin1String("no one to ask")) {
            book.setAsker({});
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + step));
        }
    }
}

QTEST_GUILESS_MAIN(TstPolicies)
#include "tst_policies.moc"
