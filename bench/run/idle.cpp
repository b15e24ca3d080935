// The least a run can cost while it waits: a program that does nothing but
// keep a 490 ms timer, as Run mode's tick does. bench_cpu measures it beside
// `cantrel --run`.
#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTimer tick;
    tick.setInterval(490);
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start();
    return app.exec();
}
