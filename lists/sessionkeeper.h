#pragma once

#include "session.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class EntryList;
class ErrorReport;
class PageEngine;
class PageSearch;
class SessionJournal;

// The reading session beside the engine: taken from the engine's pages and the
// two lists whenever the engine says its pages changed or a list changes, kept
// in a journal, and brought back after a bad end. The window supplies what
// only its widgets hold (the load limit, the "Intercepter" box) and asks the
// user.
class SessionKeeper : public QObject
{
    Q_OBJECT

public:
    // What the window's two widgets hold, read and set.
    struct Widgets
    {
        std::function<QString()> loadLimit;
        std::function<bool()> intercepter;
        std::function<void(const QString &)> setLoadLimit;
        std::function<void(bool)> setIntercepter;
    };
    // Whether to bring back the session a bad end left.
    using Offer = std::function<bool(const Session &session)>;

    SessionKeeper(PageEngine &engine, EntryList &permanent, EntryList &provisional, Widgets widgets,
                  ErrorReport &errors, QObject *parent = nullptr);
    ~SessionKeeper() override;

    // Offers the newest session a bad end left in folder, and brings it back
    // when accepted (an unreadable one is reported and set aside); then keeps
    // this session's journal there. Nothing is kept when folder is empty.
    void start(const QString &folder, const Offer &offer);
    // The session as it stands.
    Session capture() const;
    // Brings a session back: the lists, the widgets' values, every page of
    // the tree in its place, those that were loaded or waiting in line again:
    // from the files in keptFolder that kept them, where they are whole.
    void restore(const Session &session, const QString &keptFolder = {});
    // Something kept changed outside the engine and the lists (a widget).
    void changed();
    // The session ended as it should: its journal goes.
    void finish();
    SessionJournal *journal() const { return m_journal.get(); }
    // The pages' search index, kept in the session's folder with the journal.
    void setSearch(PageSearch *search) { m_search = search; }

private:
    PageEngine &m_engine;
    EntryList &m_permanent;
    EntryList &m_provisional;
    Widgets m_widgets;
    ErrorReport &m_errors;
    std::unique_ptr<SessionJournal> m_journal;
    PageSearch *m_search = nullptr;
};
