#pragma once

#include "device/network/OutputMapRows.h"
#include "platform/PostBack.h"

#include <QDialog>

#include <map>
#include <memory>

class QLabel;
class QPushButton;
class QTableWidget;

namespace cantrel {

class Prompter;
class RelayWorker;

// Setup > Port > Outputs...: the map of outputs to relays on the network, a
// row per output (kind, settings, a Test button and what the relay answered),
// saved to outputs.conf owner-only, rows not changed kept byte for byte.
class OutputMapDialog final : public QDialog {
    Q_OBJECT
public:
    OutputMapDialog(Prompter& prompter, QWidget* owner);
    ~OutputMapDialog() override;

    // Reads the file anew into the rows.
    void load();
    // Whether Save wrote the file since load().
    bool saved() const { return saved_; }
    // The pulse time a Test switches for.
    int pulseMs = 100;

    QLabel* fileLabel;
    QTableWidget* table;
    QPushButton* saveButton;
    QPushButton* closeButton;

    enum Column { OutputColumn, KindColumn, SettingsColumn, TestColumn, AnswerColumn };

private:
    QString kindOf(int output) const;
    QString settingsOf(int output) const;
    void showAnswer(int output, const QString& text);
    // Pulses the row's relay once, as it stands in the dialog.
    void test(int output);
    void tested(int output, const QString& text);
    bool save();

    Prompter& prompter_;
    QByteArray content_;
    std::map<int, OutputMapRow> loaded_;
    std::map<int, std::unique_ptr<RelayWorker>> testing_;
    bool saved_ = false;
    PostBack back_{this};
};

} // namespace cantrel
