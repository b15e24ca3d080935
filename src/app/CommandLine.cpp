/*
 * Turns the program's arguments into one CommandLine action. QCommandLineParser reads them; help
 * and version become text, and the code then checks which options may go together, refusing any
 * other mix with a complaint for standard error. The checks run in a fixed order: --watch first,
 * then --plan, then stray positional arguments, then --status, --run and --settings. With none of
 * these set, the default CommandLine opens the window. Qt's own options are declared but hidden,
 * so that the parser lets them through instead of refusing them.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QDate>
#include <QFileInfo>
#include <QRegularExpression>

namespace cantrel {

CommandLine readCommandLine(const QStringList& arguments) {
    // Only the file name of the program's path is used in messages, so "/usr/bin/cantrel" gives
    // "cantrel"; an empty list falls back to "cantrel".
    const QString program =
        arguments.isEmpty() ? QStringLiteral("cantrel") : QFileInfo(arguments.first()).fileName();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Cantrel 1.18: keeps a day schedule and a month calendar of timed actions,\n"
                       "opens each row's media file when it falls due and switches its output\n"
                       "on a 16-output device over a parallel port or a serial line."));
    // The check further down also takes "help-all" by name, so either spelling shows the same
    // text.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption run(
        QStringLiteral("run"),
        QStringLiteral("Run the month calendar's schedule without a window, as Run mode "
                       "does, until SIGTERM or SIGINT. Failures go to standard error."));
    const QCommandLineOption settings(
        QStringLiteral("settings"),
        QStringLiteral("With --run or --plan: the settings file to read (default: Cantrel.ini in the "
                       "current folder, or for an installed program the one in "
                       "$XDG_CONFIG_HOME/cantrel when the current folder has none). It is "
                       "never written."),
        QStringLiteral("file"));
    const QCommandLineOption status(
        QStringLiteral("status"),
        QStringLiteral("Show the state of this user's cantrel --run: running since, files, "
                       "connection and link, the next row and the last ten as-run events. "
                       "Exit status 0 when it runs, 3 when none does, 1 on other errors."));
    const QCommandLineOption plan(
        QStringLiteral("plan"),
        QStringLiteral("Show for each day of the month (this month, or YYYY-MM), or for the "
                       "one day YYYY-MM-DD, the day schedule that will run and where it comes "
                       "from: calendar, plan line N or nothing. It reads the calendar the "
                       "settings name, as --run does, and the plan beside it (NAME.plan)."));
    const QCommandLineOption watch(
        QStringLiteral("watch"),
        QStringLiteral("Show every station that reports under PREFIX on the broker that the "
                       "station line of outputs.conf names (default: the level above its "
                       "own topic): running or not, link, next row, last failure, as messages "
                       "come. Ends on SIGINT or SIGTERM: exit status 0 when every station is "
                       "online, running and without a failure, 1 when not, 2 when it cannot "
                       "watch."));
    parser.addOption(run);
    parser.addOption(watch);
    parser.addOption(settings);
    parser.addOption(status);
    parser.addOption(plan);
    // Both positionals land in the one list that positionalArguments() returns; whether its first
    // entry is a month, a day or a prefix is decided only by whether --plan or --watch is set.
    parser.addPositionalArgument(QStringLiteral("when"),
                                 QStringLiteral("With --plan: a month YYYY-MM or a day "
                                                "YYYY-MM-DD (default: this month)."),
                                 QStringLiteral("[when]"));
    parser.addPositionalArgument(QStringLiteral("prefix"),
                                 QStringLiteral("With --watch: the topic the stations report "
                                                "under."),
                                 QStringLiteral("[prefix]"));
    // Qt's own options ("-platform offscreen", "-style Fusion") are left to
    // the application object, which takes them after this.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // These take a value, as "-platform offscreen" does. Without them here, parse() would report
    // them as unknown and the whole command line would be refused. HiddenFromHelp keeps them out
    // of the usage text.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "style",
                             "stylesheet", "display", "geometry", "qwindowgeometry", "qwindowicon",
                             "qwindowtitle", "session"}) {
        QCommandLineOption qtOption(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    // The same for Qt's flags that take no value.
    for (const char* name : {"reverse", "nograb", "dograb", "sync", "widgetcount"}) {
        QCommandLineOption qtFlag(QString::fromLatin1(name));
        qtFlag.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtFlag);
    }

    // parse() returns false on an unknown option or a missing value, and nothing exits here. The
    // caller gets Refuse with the parser's own error text, framed by the program name and the
    // --help hint.
    if (!parser.parse(arguments))
        return {CommandLine::Action::Refuse,
                QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                    .arg(program, parser.errorText())};
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // The parser runs before any application object exists, so it cannot
        // name the program itself in the usage line.
        const QString text = parser.helpText();
        // Everything from the first newline on is kept, so only the parser's usage line is
        // replaced by one that names the program.
        return {CommandLine::Action::ShowText,
                QStringLiteral("Usage: %1 [options]").arg(program) + text.mid(text.indexOf(u'\n'))};
    }
    if (parser.isSet(version))
        return {CommandLine::Action::ShowText, QStringLiteral("%1 1.18\n").arg(program)};
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(watch)) {
        // Any other option, or more than one positional, beside --watch is refused; --settings is
        // refused too.
        if (parser.isSet(run) || parser.isSet(status) || parser.isSet(plan) ||
            parser.isSet(settings) || positional.size() > 1)
            return {CommandLine::Action::Refuse,
                    QStringLiteral("%1: --watch goes alone, with a topic prefix at most\n"
                                   "Try '%1 --help' for more information.\n")
                        .arg(program)};
        // value(0) is empty when no prefix is given, which means the prefix comes from the station
        // line.
        return {CommandLine::Action::WatchStations, QString(), QString(), QString(),
                positional.value(0)};
    }
    // --settings may go with --plan. A --plan with --run or --status, or with two or more
    // positionals, skips this branch and is refused just below.
    if (parser.isSet(plan) && !parser.isSet(run) && !parser.isSet(status) &&
        positional.size() <= 1) {
        const QString when = positional.value(0);
        // A month or a day that exists; the calendar's days are those of real dates.
        const bool reads =
            when.isEmpty() ||
            (QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}(-\\d{2})?$")).match(when).hasMatch() &&
             QDate::fromString(when.size() == 7 ? when + QStringLiteral("-01") : when, Qt::ISODate)
                 .isValid());
        if (!reads)
            return {CommandLine::Action::Refuse,
                    QStringLiteral("%1: --plan takes a month YYYY-MM or a day YYYY-MM-DD, not '%2'\n"
                                   "Try '%1 --help' for more information.\n")
                        .arg(program, when)};
        return {CommandLine::Action::ShowPlan, QString(), parser.value(settings), when};
    }
    if (parser.isSet(plan))
        return {CommandLine::Action::Refuse,
                QStringLiteral("%1: --plan goes alone, with --settings and a month or a day at most\n"
                               "Try '%1 --help' for more information.\n")
                    .arg(program)};
    // Without --watch or --plan, any positional is unexpected; only the first one is named in the
    // message.
    if (!positional.isEmpty())
        return {CommandLine::Action::Refuse,
                QStringLiteral("%1: unexpected argument '%2'\nTry '%1 --help' for more "
                               "information.\n")
                    .arg(program, positional.first())};
    // --status asks the running service, so a settings file or a run of its own has no meaning
    // beside it.
    if (parser.isSet(status) && (parser.isSet(run) || parser.isSet(settings)))
        return {CommandLine::Action::Refuse,
                QStringLiteral("%1: --status goes alone: it asks the cantrel --run that runs\n"
                               "Try '%1 --help' for more information.\n")
                    .arg(program)};
    if (parser.isSet(status))
        return {CommandLine::Action::ShowStatus, QString()};
    if (parser.isSet(run))
        return {CommandLine::Action::RunHeadless, QString(), parser.value(settings)};
    // Reached only when --settings is set without --run, --plan, --status or --watch.
    if (parser.isSet(settings))
        return {CommandLine::Action::Refuse,
                QStringLiteral("%1: --settings goes with --run or --plan; the window reads Cantrel.ini in "
                               "the current folder\nTry '%1 --help' for more information.\n")
                    .arg(program)};
    // Action::OpenWindow with every string empty.
    return {};
}

} // namespace cantrel
