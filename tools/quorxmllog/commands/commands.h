// The commands of quorxmllog: each takes the arguments after its name and returns the exit
// code, or throws Failure.
#pragma once

namespace quorxmllog {

int RunRecord(int argc, char** argv);
int RunDemo(int argc, char** argv);
int RunRecover(int argc, char** argv);
int RunPlot(int argc, char** argv);  // without zlib: a Failure that says so (no_plot.cpp)
int RunInfo(int argc, char** argv);
int RunWatch(int argc, char** argv);  // without cpp-httplib: a Failure that says so (no_watch.cpp)

}  // namespace quorxmllog
