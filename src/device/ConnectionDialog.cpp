/*
 * Builds the dialog that picks the device connection, device ID and run advance, with every widget
 * at a fixed position. The port list holds seven fixed items, and showConnection may add one more
 * for a higher COM number; selectedConnection turns the current item back into a connection
 * number. Each port change enables the fields that apply and refreshes the text beside the list,
 * which describes the serial device or the network output map. OK closes the dialog only when
 * mayClose accepts both numbers.
 */
#include "device/ConnectionDialog.h"

#include "device/DeviceLink.h"
#include "device/OutputMapDialog.h"
#include "device/SerialPort.h"
#include "device/UpDown.h"
#include "platform/Prompter.h"
#include "schedule/MonthCalendarFile.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace cantrel {

namespace {
// Items 0 and 1 are the LPT ports and items 2 to 5 are COM1 to COM4, so for these the row index is
// the connection number. The Network item, at row 6, carries its own number as item data.
constexpr int kListedPorts = 7; // LPT378, LPT278, COM1 to COM4, Network
constexpr int kNetworkItem = 6;

QLabel* label(QWidget* parent, const char* name, const QString& text, QPoint at) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->move(at);
    l->adjustSize();
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, QRect rect) {
    auto* e = new QLineEdit(QStringLiteral("0"), parent);
    e->setObjectName(QLatin1String(name));
    e->setGeometry(rect);
    return e;
}
} // namespace

ConnectionDialog::ConnectionDialog(Prompter& prompter, QWidget* owner)
    : QDialog(owner), prompter_(prompter) {
    setObjectName(QStringLiteral("ComSetupDlg"));
    setWindowTitle(QStringLiteral("Comunication Setup Dialog"));
    setFixedSize(314, 212);

    bevel = new QFrame(this);
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    bevel->setGeometry(8, 8, 297, 161);

    portLabel = label(this, "Label3", QStringLiteral("Port"), {16, 16});
    portList = new QComboBox(this);
    portList->setObjectName(QStringLiteral("PortEdit"));
    portList->setEditable(false);
    portList->setGeometry(16, 32, 145, 21);
    portList->addItems({"LPT378", "LPT278", "COM1", "COM2", "COM3", "COM4"});
    portList->addItem(QStringLiteral("Network"), DeviceLink::kNetworkConnection);
    portList->setCurrentIndex(0);
    connect(portList, &QComboBox::currentIndexChanged, this, [this] { portChanged(); });
    portDeviceLabel = new QLabel(this);
    portDeviceLabel->setObjectName(QStringLiteral("PortDeviceLabel"));
    portDeviceLabel->setGeometry(168, 16, 130, 84);
    portDeviceLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    portDeviceLabel->setWordWrap(true);
    portDeviceLabel->setTextFormat(Qt::PlainText);

    deviceIdLabel = label(this, "Label2", QStringLiteral("Device ID"), {16, 64});
    deviceIdEdit = edit(this, "DevIDEdit", {16, 80, 121, 21});
    deviceIdUpDown = new UpDown(deviceIdEdit, 0, 127, this);
    deviceIdUpDown->setObjectName(QStringLiteral("DevIDUpDown"));
    deviceIdUpDown->setGeometry(137, 80, 16, 21);

    runAdvanceLabel = label(this, "Label1", QStringLiteral("Run advance (sec)"), {16, 112});
    runAdvanceEdit = edit(this, "RunAdvEdit", {16, 128, 121, 21});
    runAdvanceUpDown = new UpDown(runAdvanceEdit, 0, 3600, this);
    runAdvanceUpDown->setObjectName(QStringLiteral("RunAdvUpDown"));
    runAdvanceUpDown->setGeometry(137, 128, 16, 21);

    outputsButton = new QPushButton(QStringLiteral("Outputs..."), this);
    outputsButton->setObjectName(QStringLiteral("OutputsBtn"));
    outputsButton->setGeometry(176, 128, 121, 25);
    outputMap = new OutputMapDialog(prompter, this);
    connect(outputsButton, &QPushButton::clicked, this, [this] {
        outputMap->load();
        outputMap->exec();
        // The output map is reloaded before each showing. Once any save happens the flag stays set
        // until showConnection resets it, and the label is refreshed for the new counts.
        outputMapSaved_ = outputMapSaved_ || outputMap->saved();
        showPortDevice();
    });

    okButton = new QPushButton(QStringLiteral("OK"), this);
    okButton->setObjectName(QStringLiteral("OKBtn"));
    okButton->setGeometry(79, 180, 75, 25);
    okButton->setDefault(true);
    connect(okButton, &QPushButton::clicked, this, [this] {
        if (mayClose())
            accept();
    });
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("CancelBtn"));
    cancelButton->setGeometry(159, 180, 75, 25);
    // Cancel, Escape and the close box all reject without any check.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    // Tab order: OK, Cancel, port, device ID and its spinner, run advance and its spinner, then
    // Outputs.
    setTabOrder(okButton, cancelButton);
    setTabOrder(cancelButton, portList);
    setTabOrder(portList, deviceIdEdit);
    setTabOrder(deviceIdEdit, deviceIdUpDown);
    setTabOrder(deviceIdUpDown, runAdvanceEdit);
    setTabOrder(runAdvanceEdit, runAdvanceUpDown);
    setTabOrder(runAdvanceUpDown, outputsButton);
}

void ConnectionDialog::showConnection(int index) {
    outputMapSaved_ = false;
    // Removes any extra item left by an earlier call, so at most one item follows the fixed seven.
    while (portList->count() > kListedPorts)
        portList->removeItem(kListedPorts);
    // An index from 7 up is shown as COM(index-1), e.g. 9 as COM8, with the index stored as item
    // data so selectedConnection returns it unchanged. A negative index other than the network one
    // leaves nothing selected.
    if (index >= kListedPorts) {
        portList->addItem(QStringLiteral("COM%1").arg(index - 1), index);
        portList->setCurrentIndex(kListedPorts);
    } else if (index == DeviceLink::kNetworkConnection) {
        portList->setCurrentIndex(kNetworkItem);
    } else {
        portList->setCurrentIndex(index >= 0 ? index : -1);
    }
}

int ConnectionDialog::selectedConnection() const {
    const QVariant extra = portList->currentData();
    // Items with data (Network, an added COM) give their data, and the fixed ports give their row,
    // e.g. COM3 gives 4. With nothing selected the data is invalid and the row is -1, so the
    // result is -1.
    return extra.isValid() ? extra.toInt() : portList->currentIndex();
}

void ConnectionDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreAndRefresh();
}

void ConnectionDialog::centreAndRefresh() {
    // Centres the dialog on the primary screen's available area when there is a screen. It then
    // refreshes the fields and label as for a port change, since the output map or the serial
    // device may have changed while the dialog was hidden.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    portChanged();
}

void ConnectionDialog::portChanged() {
    // The device ID fields are enabled for connection numbers from 2 up; Outputs... is enabled
    // only for the network connection.
    const bool serial = selectedConnection() >= 2;
    deviceIdUpDown->setEnabled(serial);
    deviceIdEdit->setEnabled(serial);
    outputsButton->setEnabled(selectedConnection() == DeviceLink::kNetworkConnection);
    showPortDevice();
}

void ConnectionDialog::showPortDevice() {
    if (selectedConnection() == DeviceLink::kNetworkConnection) {
        const QString path = outputMapPath();
        const OutputMap map = readOutputMap(path);
        const auto count = map.outputs.size();
        // Reads outputs.conf again on each call. One output reads "1 output" and three read "3
        // outputs"; when there are faults, a second line counts them the same way.
        QString text = QStringLiteral("outputs.conf: %1 output%2")
                           .arg(count)
                           .arg(count == 1 ? QString() : QStringLiteral("s"));
        if (const auto faults = map.problems.size(); faults > 0)
            text += QStringLiteral("\n%1 fault%2: see Outputs...")
                        .arg(faults)
                        .arg(faults == 1 ? QString() : QStringLiteral("s"));
        portDeviceLabel->setText(text);
        portDeviceLabel->setToolTip(path);
        return;
    }
    if (selectedConnection() < 2) {
        portDeviceLabel->clear();
        portDeviceLabel->setToolTip(QString());
        return;
    }
    // Connection n names COM(n-1): 2 is COM1.
    const ComDeviceInfo info =
        describeComDevice(QStringLiteral("COM%1").arg(selectedConnection() - 1));
    // A /dev/serial/by-id name is long: its middle gives way, the tooltip has it whole.
    const QString path = portDeviceLabel->fontMetrics().elidedText(info.path, Qt::ElideMiddle,
                                                                   portDeviceLabel->width());
    portDeviceLabel->setText(path + u'\n' + info.state);
    portDeviceLabel->setToolTip(info.path);
}

bool ConnectionDialog::mayClose() {
    const std::optional<int> deviceId = parseWholeNumber(deviceIdEdit->text());
    const std::optional<int> runAdvance = parseWholeNumber(runAdvanceEdit->text());
    // A text that is not a whole number stops the check before any range test, with a single
    // message.
    if (!deviceId || !runAdvance) {
        prompter_.message(kProgramTitle, QStringLiteral("Incorrect number"));
        return false;
    }
    // Both range checks run, so a bad run advance and a bad device ID give two messages. The run
    // advance must be 0 to 3599 and the device ID 0 to 127.
    bool canClose = true;
    if (*runAdvance < 0 || *runAdvance >= 3600) {
        prompter_.message(kProgramTitle, QStringLiteral("Incorrect run advance"));
        canClose = false;
    }
    if (*deviceId < 0 || *deviceId > 127) {
        prompter_.message(kProgramTitle, QStringLiteral("Incorrect device ID"));
        canClose = false;
    }
    return canClose;
}

} // namespace cantrel
