// quorxmllog: records XML data-log files with the QuorXmlLogger library.
#include "commands/commands.h"
#include "options/failures.h"
#include "options/messages.h"

#include <cstring>
#include <iostream>

namespace {

const char kHelp[] =
    "usage: quorxmllog COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  record INPUT.csv -o OUT.xml   record a CSV file of channels into a data-log file\n"
    "  demo -o OUT.xml               record a simulated engine run\n"
    "  recover DIR -o OUT.xml        rebuild the log of a host that died before finalising\n"
    "  plot IN.xml -o OUT.html       write the viewer page with a log embedded\n"
    "  info LOG.xml                  print a log's header and channels, checking the file\n"
    "  watch DIR                     show a run in the browser while its host records\n"
    "\n"
    "options: --help (or -h), --version\n"
    "quorxmllog COMMAND --help describes a command.\n";

}  // namespace

// Picks the command by its first argument and turns exceptions from it into a message on stderr
// and an exit code.
int main(int argc, char** argv) {
    // Running with no arguments prints the same help as asking for it, but exits with the usage
    // code instead of 0.
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        std::cout << kHelp;
        return argc < 2 ? quorxmllog::kExitUsage : 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::cout << "quorxmllog " << quorxmllog::Version() << " (QuorXmlLogger " << quorxmllog::Version() << ")\n";
        return 0;
    }
    try {
        // Each command gets the arguments after its own name: for "quorxmllog info a.xml", argc is
        // 3, so RunInfo sees a count of 1 with "a.xml" at index 0.
        if (!std::strcmp(argv[1], "info")) return quorxmllog::RunInfo(argc - 2, argv + 2);
        if (!std::strcmp(argv[1], "record")) return quorxmllog::RunRecord(argc - 2, argv + 2);
        if (!std::strcmp(argv[1], "demo")) return quorxmllog::RunDemo(argc - 2, argv + 2);
        if (!std::strcmp(argv[1], "watch")) return quorxmllog::RunWatch(argc - 2, argv + 2);
        if (!std::strcmp(argv[1], "recover")) return quorxmllog::RunRecover(argc - 2, argv + 2);
        if (!std::strcmp(argv[1], "plot")) return quorxmllog::RunPlot(argc - 2, argv + 2);
        // Does not return: it throws a Failure that the handler below catches, so an unknown
        // command exits with kExitUsage.
        quorxmllog::UsageError("unknown command \"" + quorxmllog::Printable(argv[1]) + "\" (see --help)");
    } catch (const quorxmllog::Failure& f) {
        std::cerr << "quorxmllog: " << f.what() << "\n";
        // A Failure brings its own exit code; any other standard exception counts as a plain
        // failure.
        return f.exitCode;
    } catch (const std::exception& e) {
        std::cerr << "quorxmllog: " << e.what() << "\n";
        return quorxmllog::kExitFailure;
    }
}
