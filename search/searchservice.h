#pragma once

#include "searchindex.h"

#include <QObject>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

class SearchWorker;

// A SearchIndex on a thread of its own: pages are put in and queries answered
// off the window's thread, in the order asked, so that a query sees every page
// put before it.
class SearchService : public QObject
{
    Q_OBJECT

public:
    explicit SearchService(QObject *parent = nullptr);
    // Waits for what was asked to be done.
    ~SearchService() override;

    // The index kept in file, or in memory when file is empty. A file that is
    // not an index (cut short by a bad end, damaged) is made anew: what it held
    // is found again once its pages load again. Waits until it is open, and
    // returns the greatest key in it.
    qint64 open(const QString &file);
    // Waits for every page put to be written, and closes the file.
    void close();
    void put(qint64 key, const QString &title, const QString &address, const QString &text);
    // Every page under another key goes.
    void keepOnly(const QSet<qint64> &keys);
    // The pages whose snippets come with the answer: about what a list shows
    // at once. The others' follow, a few at a time, as long as nothing else
    // was asked meanwhile.
    static constexpr int FirstSnippets = 8;
    static constexpr int SnippetsAtOnce = 4;
    // How much the index's thread gives way to the window's (nice steps on
    // Linux): about a quarter of a processor the two both want.
    static constexpr int ThreadShareSteps = 5;

    // Answered by found(request, ...) with the number returned, then by
    // snippetsFound(request, ...) for the pages found after FirstSnippets:
    // those are looked for RestOfSnippetsAfterMs after the answer, unless
    // something else was asked meanwhile.
    static constexpr int RestOfSnippetsAfterMs = 50;
    int find(const QString &typed, int limit = SearchIndex::DefaultLimit);

Q_SIGNALS:
    void found(int request, const std::vector<SearchHit> &hits);
    // Some of the pages of an answer, their snippets filled in.
    void snippetsFound(int request, const std::vector<SearchHit> &hits);

private:
    void findRestOfSnippets();

    QThread m_thread;
    SearchWorker *m_worker = nullptr;
    // The last answer, while the snippets of its pages past the first wait.
    struct Rest
    {
        int request = 0;
        QString typed;
        std::vector<SearchHit> hits;
    } m_rest;
    QTimer m_restTimer;
    int m_requests = 0;
    // The last request asked, read by the index's thread to give up on the
    // snippets of an older one.
    std::atomic<int> m_latest = 0;
    bool m_opened = false;
};
