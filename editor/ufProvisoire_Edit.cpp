/*
 * Builds a modal dialog that edits the text of one list entry or replaces that entry by a numbered
 * series. EditEntry keeps the list and index in EditedList and EditedIndex while the dialog runs,
 * and writes the address field back when it is accepted. bMultiClick works within that same run:
 * it checks the template, the number of items and the size of the text, replaces the entry, and
 * closes the dialog as rejected so that EditEntry writes nothing afterwards.
 */
#include "ufProvisoire_Edit.h"

#include "entrylist.h"
#include "errors.h"
#include "listops.h"
#include "numbertemplate.h"
#include "spinedit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// The modal run and the yes/no question are held as functions, exec() and a message box by
// default, so a caller can replace either before EditEntry is called. The default question reads
// the window title when it is asked, and takes every answer but Yes as a no.
TfProvisoire_Edit::TfProvisoire_Edit(ErrorReport &errors, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                          | Qt::WindowCloseButtonHint),
      m_errors(errors),
      m_runModal([](QDialog &dialog) { return dialog.exec(); }),
      m_confirm([this](const QString &question) {
          return QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
      })
{
    setObjectName(QStringLiteral("fProvisoire_Edit"));
    setWindowTitle(QStringLiteral("fProvisoire_Edit"));
    setModal(true);
    resize(355, 179);
    move(415, 279);

    eURL = new QLineEdit(this);
    eURL->setObjectName(QStringLiteral("eURL"));
    eURL->setAccessibleName(QStringLiteral("URL"));

    bOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    // Return in the address field presses this button rather than one of the others.
    bOK->setDefault(true);
    bCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("Annuler"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));

    GroupBox1 = new QGroupBox(QStringLiteral("URLs à numéro"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    Label3 = new QLabel(QStringLiteral("mettre %s à la place du numéro"), GroupBox1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label1 = new QLabel(QStringLiteral("De"), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    speFrom = new SpinEdit(GroupBox1);
    speFrom->setObjectName(QStringLiteral("speFrom"));
    speFrom->setAccessibleName(QStringLiteral("De"));
    Label2 = new QLabel(QStringLiteral("à"), GroupBox1);
    Label2->setObjectName(QStringLiteral("Label2"));
    speTo = new SpinEdit(GroupBox1);
    speTo->setObjectName(QStringLiteral("speTo"));
    speTo->setAccessibleName(QStringLiteral("à"));
    bMulti = new QPushButton(QStringLiteral("Créer"), GroupBox1);
    bMulti->setObjectName(QStringLiteral("bMulti"));
    cbEffacerCourant = new QCheckBox(QStringLiteral("Effacer courant"), GroupBox1);
    cbEffacerCourant->setObjectName(QStringLiteral("cbEffacerCourant"));
    cbEffacerCourant->setChecked(true);
    cbLeadingZeroes = new QCheckBox(QStringLiteral("Leading zero"), GroupBox1);
    cbLeadingZeroes->setObjectName(QStringLiteral("cbLeadingZeroes"));
    cbLeadingZeroes->setChecked(true);

    // The dialog's design size holds every control with room to spare only if
    // they take no more than they need: the fields are sized for four digits,
    // "Créer" for its caption, and the spacing is tight.
    speFrom->setDigits(4);
    speTo->setDigits(4);
    // The caption must be set before it is measured here. The fixed width overrides the size hint
    // that the layout would otherwise follow.
    const int padding = style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, bMulti) * 2;
    bMulti->setFixedWidth(bMulti->fontMetrics().horizontalAdvance(bMulti->text()) + padding);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);
    buttons->addStretch(1);

    // The check boxes stand at the right end at the design size and stay
    // where they are when the dialog grows: the room it gains goes after them.
    auto *numbers = new QHBoxLayout;
    numbers->setSpacing(2);
    numbers->addWidget(Label1);
    numbers->addWidget(speFrom);
    numbers->addWidget(Label2);
    numbers->addWidget(speTo);
    numbers->addWidget(bMulti);
    numbers->addSpacing(4);
    auto *checks = new QVBoxLayout;
    checks->setSpacing(0);
    checks->addWidget(cbEffacerCourant);
    checks->addWidget(cbLeadingZeroes);
    numbers->addLayout(checks);
    numbers->addStretch(1);

    auto *group = new QVBoxLayout(GroupBox1);
    group->setContentsMargins(6, 4, 6, 6);
    group->setSpacing(4);
    group->addWidget(Label3);
    group->addLayout(numbers);

    // The group keeps its width too: only the address field grows with the dialog.
    auto *groupRow = new QHBoxLayout;
    groupRow->addWidget(GroupBox1);
    groupRow->addStretch(1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(6);
    column->addWidget(eURL);
    column->addLayout(buttons);
    column->addLayout(groupRow);
    // Extra height goes below the last row, so the rows stay together at the top when the dialog
    // grows.
    column->addStretch(1);

    connect(bOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
    // bMultiClick reports bad input by throwing, and an exception must not travel through Qt's
    // event loop, so the click goes through runHandler with the error report.
    connect(bMulti, &QPushButton::clicked, this, [this] { runHandler(m_errors, [this] { bMultiClick(); }); });
}

void TfProvisoire_Edit::EditEntry(EntryList *list, int selectedIndex)
{
    if (!list)
        return;
    // Read before any member changes: if this throws because nothing is selected, EditedList stays
    // as it was and the dialog does not open.
    const Text text = selectedText(*list, selectedIndex);
    EditedList = list;
    EditedIndex = selectedIndex;
    eURL->setText(textToString(text));
    eURL->selectAll();
    eURL->setFocus();

    // Blocks until the dialog closes; a click on bMulti is handled inside this call, while
    // EditedList is set.
    const int result = m_runModal(*this);
    // The index is checked against the count as it is now, since events handled during the modal
    // run may have changed the list.
    if (result == QDialog::Accepted && EditedList && EditedIndex >= 0 && EditedIndex < EditedList->count())
        EditedList->setText(EditedIndex, stringToText(eURL->text()));
    // Cleared after either result, so that bMultiClick returns at once when no edit is running.
    EditedList = nullptr;
}

void TfProvisoire_Edit::bMultiClick()
{
    if (!EditedList)
        return;

    // The whole series is checked before anything changes: a template that
    // cannot be formatted leaves the list as it was and the dialog open.
    const NumberTemplate pattern(stringToText(eURL->text()));
    if (!pattern.isValid())
        throw VimbrelError(pattern.error());

    // Held in 64 bits because the span of two ints can exceed an int: -2147483648 to 2147483647
    // counts 4294967296 numbers.
    const qint64 from = speFrom->value();
    const qint64 to = speTo->value();
    // Both ends are included, so 1 to 10 gives 10 items. From 10 to 1 the sum is -8, which is
    // raised to 0.
    const qint64 items = std::max<qint64>(0, to - from + 1);
    if (items > MaxItems)
        throw VimbrelError(QStringLiteral("La série demandée compte %1 adresses ; %2 au plus sont permises.")
                               .arg(items)
                               .arg(MaxItems));
    const bool leadingZeroes = cbLeadingZeroes->isChecked();
    const qint64 bytes = seriesSize(pattern, from, to, leadingZeroes);
    // A megabyte is 1048576 bytes here, shown with one decimal: 20000000 bytes read as 19.1.
    const auto megabytes = [](qint64 size) { return QString::number(double(size) / (1024 * 1024), 'f', 1); };
    if (bytes > MaxBytes)
        throw VimbrelError(QStringLiteral("La série demandée ferait %1 Mo de texte ; %2 Mo au plus sont permis.")
                               .arg(megabytes(bytes), megabytes(MaxBytes)));
    // At most one question is asked. Above ConfirmBytes it gives both the count and the size,
    // however few the items; below that, only a series of more than ConfirmItems asks, with the
    // count alone. A refusal returns with the list untouched and the dialog still open, so the
    // numbers can be changed.
    if (bytes > ConfirmBytes) {
        if (!m_confirm(QStringLiteral("La série va ajouter %1 adresses, soit %2 Mo de texte, à la liste. Continuer ?")
                           .arg(items)
                           .arg(megabytes(bytes))))
            return;
    } else if (items > ConfirmItems
               && !m_confirm(QStringLiteral("La série va ajouter %1 adresses à la liste. Continuer ?").arg(items))) {
        return;
    }

    // The last number alone sets the width for the whole series: an end of 120 gives 3.
    const int width = int(QByteArray::number(to).size());
    QList<ListEntry> series;
    series.reserve(items);
    // The 64-bit counter can step past the largest int, so the loop still ends when the last
    // number is 2147483647.
    for (qint64 n = from; n <= to; ++n)
        series.append(ListEntry{pattern.format(seriesNumber(n, width, leadingZeroes)), nullptr});

    // The series is complete before the list is touched, so a failure while formatting leaves the
    // entry in place. The new entries go to the end of the list, not to the place of the removed
    // one.
    EditedList->removeAt(EditedIndex);
    EditedList->append(series);
    // Closing as accepted would make EditEntry write the template over whichever entry now stands
    // at EditedIndex.
    done(QDialog::Rejected);
}
