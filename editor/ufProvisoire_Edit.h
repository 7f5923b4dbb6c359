#pragma once

#include "linksfile.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class EntryList;
class ErrorReport;
class SpinEdit;

// The entry editor: changes a provisional entry's text, or replaces the entry
// by a numbered series built from a "%s" template. Created once and reused.
class TfProvisoire_Edit : public QDialog
{
    Q_OBJECT

public:
    // Runs the dialog modally and returns its result; tests stand in for it.
    using ModalRunner = std::function<int(QDialog &)>;
    // Asks the user a yes/no question; tests stand in for it.
    using Confirm = std::function<bool(const QString &question)>;

    // Series longer than this ask before they fill the list; series longer
    // than the hard limit are refused.
    static constexpr qint64 ConfirmItems = 100000;
    static constexpr qint64 MaxItems = 1000000;
    // Likewise for the series' text, since a short template can ask for
    // kilobytes an item; the hard limit is the largest links file read back.
    static constexpr qint64 ConfirmBytes = qint64(16) * 1024 * 1024;
    static constexpr qint64 MaxBytes = MaxLinksFileSize;

    explicit TfProvisoire_Edit(ErrorReport &errors, QWidget *parent = nullptr);

    void setModalRunner(ModalRunner runner) { m_runModal = std::move(runner); }
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }

    // Edits the entry at selectedIndex of list; throws the list-index error
    // when no entry is selected.
    void EditEntry(EntryList *list, int selectedIndex);
    void bMultiClick();

    EntryList *EditedList = nullptr;
    int EditedIndex = -1;

private:
    ErrorReport &m_errors;
    ModalRunner m_runModal;
    Confirm m_confirm;

    QLineEdit *eURL;
    QPushButton *bOK;
    QPushButton *bCancel;
    QGroupBox *GroupBox1;
    QLabel *Label3;
    QLabel *Label1;
    SpinEdit *speFrom;
    QLabel *Label2;
    SpinEdit *speTo;
    QPushButton *bMulti;
    QCheckBox *cbEffacerCourant;
    QCheckBox *cbLeadingZeroes;
};
