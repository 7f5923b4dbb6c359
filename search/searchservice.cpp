#include "searchservice.h"

#include "platform.h"

#include <QFile>
#include <QMetaObject>

// Lives on the service's thread: the index's connection is used by that
// thread alone.
class SearchWorker : public QObject
{
public:
    SearchIndex index;
};

SearchService::SearchService(QObject *parent) : QObject(parent)
{
    m_thread.setObjectName(QStringLiteral("search index"));
    m_worker = new SearchWorker;
    m_worker->moveToThread(&m_thread);
    m_thread.start(QThread::LowPriority);
    // Its queries and their snippets run while the window draws the answer
    // before: given an equal share, the window's thread would wait for a
    // processor the worker holds.
    QMetaObject::invokeMethod(m_worker, [] { lowerThreadShare(ThreadShareSteps); });
    // The snippets of rows out of sight wait until the answer is drawn, and
    // are not looked for at all while keys come faster than that.
    m_restTimer.setSingleShot(true);
    m_restTimer.setInterval(RestOfSnippetsAfterMs);
    connect(&m_restTimer, &QTimer::timeout, this, &SearchService::findRestOfSnippets);
}

SearchService::~SearchService()
{
    // Every page put is written before the thread ends: its loop would drop
    // what is still queued.
    close();
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

qint64 SearchService::open(const QString &file)
{
    qint64 last = 0;
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, file, &last] {
            if (!worker->index.open(file) && !file.isEmpty()) {
                // Only a file that is no index is made anew; one the disk
                // refuses now is left for a later start, and this session's
                // index kept in memory.
                if (worker->index.damaged()) {
                    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
                        QFile::remove(file + suffix);
                }
                if (!worker->index.damaged() || !worker->index.open(file))
                    worker->index.open(QString());
            }
            last = worker->index.lastKey();
        },
        Qt::BlockingQueuedConnection);
    m_opened = true;
    return last;
}

void SearchService::close()
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->index.close(); }, Qt::BlockingQueuedConnection);
    m_opened = false;
}

void SearchService::put(qint64 key, const QString &title, const QString &address, const QString &text)
{
    if (!m_opened)
        open(QString());
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, key, title, address, text] { worker->index.put(key, title, address, text); });
}

void SearchService::keepOnly(const QSet<qint64> &keys)
{
    if (!m_opened)
        open(QString());
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, keys] { worker->index.keepOnly(keys); });
}

int SearchService::find(const QString &typed, int limit)
{
    if (!m_opened)
        open(QString());
    const int request = ++m_requests;
    m_latest.store(request, std::memory_order_relaxed);
    m_rest = {};
    m_restTimer.stop();
    QMetaObject::invokeMethod(m_worker, [this, worker = m_worker, typed, limit, request] {
        std::vector<SearchHit> hits = worker->index.find(typed, limit, FirstSnippets);
        QMetaObject::invokeMethod(
            this,
            [this, request, typed, hits = std::move(hits)]() mutable {
                Q_EMIT found(request, hits);
                if (hits.size() <= size_t(FirstSnippets) || request != m_requests)
                    return;
                m_rest = {request, typed, std::move(hits)};
                m_restTimer.start();
            },
            Qt::QueuedConnection);
    });
    return request;
}

void SearchService::findRestOfSnippets()
{
    const int request = m_rest.request;
    QMetaObject::invokeMethod(
        m_worker, [this, worker = m_worker, request, typed = m_rest.typed, hits = std::move(m_rest.hits)]() mutable {
            const size_t count = hits.size();
            for (size_t from = FirstSnippets; from < count; from += SnippetsAtOnce) {
                if (m_latest.load(std::memory_order_relaxed) != request)
                    return;
                const size_t to = std::min(count, from + SnippetsAtOnce);
                worker->index.addSnippets(typed, hits, from, to);
                std::vector<SearchHit> some(hits.begin() + qsizetype(from), hits.begin() + qsizetype(to));
                QMetaObject::invokeMethod(
                    this, [this, request, some = std::move(some)] { Q_EMIT snippetsFound(request, some); },
                    Qt::QueuedConnection);
            }
        });
    m_rest = {};
}
