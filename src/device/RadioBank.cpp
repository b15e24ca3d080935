/*
 * Lays out numbered radio buttons on a panel and reports selections as output clicks. Buttons are
 * looked up by object name among the panel's direct children, never held by pointer. adopt turns
 * each button's toggle into the clicked signal, and show selects with signals blocked so that no
 * click is reported.
 */
#include "device/RadioBank.h"


#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>

namespace cantrel {

RadioBank::RadioBank(QWidget* panel) : QObject(panel), panel_(panel) {}

void RadioBank::create(int count) {
    for (int n = 1; n <= count; ++n) {
        auto* radio = new QRadioButton(panel_);
        radio->setObjectName(QStringLiteral("Radio%1").arg(n));
        radio->setProperty("tag", n);
        // 16 wide: only the circle shows; the label below carries the number.
        radio->setGeometry(8 + 24 * (n - 1), 40, 16, 17);
        adopt(radio);
        radio->show();
        auto* label = new QLabel(QString::number(n), panel_);
        // Labels for buttons 1 to 8 sit 3 px further right; for n = 3 that gives x = 8 + 48 + 3 =
        // 59.
        label->move(8 + 24 * (n - 1) + (n <= 8 ? 3 : 0), 58);
        label->adjustSize();
        label->show();
    }
}

void RadioBank::enable(int count) {
    for (int n = 1; n <= 16; ++n)
        if (QRadioButton* radio = button(n))
            radio->setEnabled(n <= count);
}

void RadioBank::show(int n) {
    QRadioButton* radio = button(n);
    // No "Radio0" is created, so for 0 a child whose "tag" is 0 is searched for instead.
    if (n == 0)
        for (QObject* child : panel_->children())
            if (auto* none = qobject_cast<QRadioButton*>(child);
                none && none->property("tag") == QVariant(0))
                radio = none;
    if (radio) {
        const QSignalBlocker quiet(radio);
        radio->setChecked(true);
    }
}

QRadioButton* RadioBank::button(int n) const {
    const QString name = QStringLiteral("Radio%1").arg(n);
    for (QObject* child : panel_->children())
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return qobject_cast<QRadioButton*>(child);
    return nullptr;
}

void RadioBank::adopt(QRadioButton* radio) {
    // Selecting a button counts as a click on it; clicking the selected one
    // does nothing.
    connect(radio, &QRadioButton::toggled, this, [this, radio](bool checked) {
        // Only the newly checked button reports; the one being unchecked also toggles.
        if (checked)
            emit clicked(radio->property("tag").toInt() & 0xFF);
    });
}

} // namespace cantrel
