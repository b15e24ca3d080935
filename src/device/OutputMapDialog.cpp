/*
 * Edits the table of network outputs 1 to 16: each row has a kind, free-text settings, a Test
 * button and an answer cell. load reads outputs.conf into content_ and loaded_, shows problems
 * that concern the file as a whole above the table, and fills the rows. test checks one row and
 * pulses it through its own RelayWorker, and the answer comes back on the dialog's thread through
 * back_. save rewrites only the rows that changed into the loaded bytes, writes nothing if any
 * changed row has a problem, and reloads after writing.
 */
#include "device/OutputMapDialog.h"

#include "device/network/RelayWorker.h"
#include "platform/ProgramError.h"
#include "platform/Prompter.h"
#include "schedule/MonthCalendarFile.h"

#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace cantrel {

namespace {
constexpr int kOutputs = 16;
// Index 0 is the empty kind; load appends any kind it does not know after these entries.
const QStringList kKinds{QString(), QStringLiteral("modbus"), QStringLiteral("mqtt"),
                         QStringLiteral("http")};
} // namespace

OutputMapDialog::OutputMapDialog(Prompter& prompter, QWidget* owner)
    : QDialog(owner), prompter_(prompter) {
    setObjectName(QStringLiteral("OutputMapDlg"));
    setWindowTitle(QStringLiteral("Outputs on the network"));
    resize(860, 560);

    fileLabel = new QLabel(this);
    fileLabel->setObjectName(QStringLiteral("OutputMapFile"));
    fileLabel->setWordWrap(true);
    fileLabel->setTextFormat(Qt::PlainText);

    // Five columns: the output number, the kind, the settings, an unlabelled column for the Test
    // button, and the answer.
    table = new QTableWidget(kOutputs, 5, this);
    table->setObjectName(QStringLiteral("OutputMapTable"));
    table->setHorizontalHeaderLabels({QStringLiteral("Output"), QStringLiteral("Kind"),
                                      QStringLiteral("Settings"), QString(),
                                      QStringLiteral("Answer")});
    table->verticalHeader()->hide();
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(OutputColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(KindColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(SettingsColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(TestColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(AnswerColumn, QHeaderView::Stretch);
    for (int row = 0; row < kOutputs; ++row) {
        const int output = row + 1;
        auto* number = new QTableWidgetItem(QString::number(output));
        // Giving the number and answer cells only ItemIsEnabled keeps them read-only, although
        // edit triggers are enabled for the whole table.
        number->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, OutputColumn, number);
        auto* kind = new QComboBox(table);
        kind->addItems(kKinds);
        kind->setAccessibleName(QStringLiteral("Kind of output %1").arg(output));
        table->setCellWidget(row, KindColumn, kind);
        table->setItem(row, SettingsColumn, new QTableWidgetItem);
        auto* testButton = new QPushButton(QStringLiteral("Test"), table);
        testButton->setAccessibleName(QStringLiteral("Test output %1").arg(output));
        // output is captured by value, so each button tests its own row.
        connect(testButton, &QPushButton::clicked, this, [this, output] { test(output); });
        table->setCellWidget(row, TestColumn, testButton);
        auto* answer = new QTableWidgetItem;
        answer->setFlags(Qt::ItemIsEnabled);
        table->setItem(row, AnswerColumn, answer);
    }

    saveButton = new QPushButton(QStringLiteral("Save"), this);
    saveButton->setObjectName(QStringLiteral("SaveBtn"));
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("CloseBtn"));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fileLabel);
    layout->addWidget(table);
    layout->addLayout(buttons);
}

// A test still under way answers nobody once the dialog has gone.
OutputMapDialog::~OutputMapDialog() {
    back_.forget();
}

void OutputMapDialog::load() {
    saved_ = false;
    const QString path = outputMapPath();
    QFile file(path);
    // A file that cannot be opened loads as empty bytes, so every row shows the default
    // OutputMapRow.
    content_ = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // The file as a whole (not private, not readable) is said above the rows;
    // saving writes it private.
    QString said = path;
    for (const OutputMapProblem& problem : readOutputMap(path).problems)
        if (problem.line == 0)
            said += u'\n' + problemText(QStringLiteral("outputs.conf"), problem);
    fileLabel->setText(said);
    loaded_ = outputMapRows(content_);
    for (int output = 1; output <= kOutputs; ++output) {
        const auto row = loaded_.find(output);
        const OutputMapRow shown = row == loaded_.end() ? OutputMapRow{} : row->second;
        auto* kind = static_cast<QComboBox*>(table->cellWidget(output - 1, KindColumn));
        // Example: a kind "serial" that is not in kKinds gives -1, gets appended as item 4, and is
        // selected, so it is shown as it stands.
        const int known = kKinds.indexOf(shown.kind);
        if (known < 0)
            kind->addItem(shown.kind);
        kind->setCurrentIndex(known < 0 ? kind->count() - 1 : known);
        table->item(output - 1, SettingsColumn)->setText(shown.settings);
        showAnswer(output, shown.problem);
    }
}

QString OutputMapDialog::kindOf(int output) const {
    return static_cast<QComboBox*>(table->cellWidget(output - 1, KindColumn))->currentText();
}

QString OutputMapDialog::settingsOf(int output) const {
    return table->item(output - 1, SettingsColumn)->text();
}

void OutputMapDialog::showAnswer(int output, const QString& text) {
    QTableWidgetItem* answer = table->item(output - 1, AnswerColumn);
    answer->setText(text);
    answer->setToolTip(text);
}

void OutputMapDialog::test(int output) {
    // A second click on an output whose test has not yet answered does nothing.
    if (testing_.count(output))
        return;
    const CheckedRow row = checkOutputMapRow(output, kindOf(output), settingsOf(output));
    if (!row.target) {
        showAnswer(output, row.problem.isEmpty() ? QStringLiteral("not on the network")
                                                 : row.problem);
        return;
    }
    showAnswer(output, QStringLiteral("testing..."));
    auto worker = std::make_unique<RelayWorker>(makeNetworkRelay(*row.target), nullptr);
    // pulseMs is in milliseconds and becomes nanoseconds: 100 ms gives 100,000,000 ns. The
    // callback builds its text on the worker's side and posts tested through back_.
    worker->pulse(*row.target, PulseDeadline::now(), qint64(pulseMs) * 1'000'000, {},
                  [back = back_, this, output](const PulseAnswer& answer) {
                      const QString text =
                          answer.failure.isEmpty()
                              ? QStringLiteral("confirmed")
                              : TextFailure::withDetail(answer.failure, answer.detail);
                      back.post([this, output, text] { tested(output, text); });
                  });
    // The worker is kept in testing_ until tested erases it, which also unblocks the next test of
    // that output.
    testing_[output] = std::move(worker);
}

void OutputMapDialog::tested(int output, const QString& text) {
    showAnswer(output, text);
    testing_.erase(output);
}

bool OutputMapDialog::save() {
    // Starts from the bytes as loaded, so lines the table does not cover stay as they were.
    QByteArray content = content_;
    QStringList problems;
    for (int output = 1; output <= kOutputs; ++output) {
        const auto before = loaded_.find(output);
        const OutputMapRow was = before == loaded_.end() ? OutputMapRow{} : before->second;
        const QString kind = kindOf(output);
        const QString settings = settingsOf(output);
        // A row as it was loaded keeps its bytes, a faulty one included.
        if (kind == was.kind && settings.trimmed() == was.settings.trimmed())
            continue;
        const CheckedRow row = checkOutputMapRow(output, kind, settings);
        if (!row.problem.isEmpty()) {
            showAnswer(output, row.problem);
            // Every changed row is checked before giving up, so the message lists all of the
            // problems at once.
            problems << QStringLiteral("Output %1: %2").arg(output).arg(row.problem);
            continue;
        }
        content = withOutputLine(content, output, row.target);
    }
    if (!problems.isEmpty()) {
        prompter_.message(kProgramTitle, QStringLiteral("The outputs were not saved"),
                          problems.join(u'\n'));
        return false;
    }
    if (const QString why = writeOutputMap(outputMapPath(), content); !why.isEmpty()) {
        prompter_.message(kProgramTitle, QStringLiteral("Can't save outputs.conf"), why);
        return false;
    }
    // Reloading makes content_ and loaded_ match the file just written; saved_ is set afterwards
    // because load clears it.
    load();
    saved_ = true;
    return true;
}

} // namespace cantrel
