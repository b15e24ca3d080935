#pragma once

// The process's time zone for the life of the object, as TZ and tzset() give
// it to the C library and to Qt. The zone before comes back as it goes, also
// when a check fails on the way out of a test.
#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace cantrel::test {

class ZoneFor {
  public:
    explicit ZoneFor(const QByteArray& zone)
        : wasSet_(qEnvironmentVariableIsSet("TZ")), old_(qgetenv("TZ")) {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneFor() {
        if (wasSet_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
        tzset();
    }
    ZoneFor(const ZoneFor&) = delete;
    ZoneFor& operator=(const ZoneFor&) = delete;

  private:
    bool wasSet_;
    QByteArray old_;
};

} // namespace cantrel::test
