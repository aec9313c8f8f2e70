// Records one point through the installed C++ header and library: host OUT.xml TEMPDIR
#include <QuorXmlLogger.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    try {
        qxl::Log log("Installed", "Measurement", 1, argv[2]);
        qxl::FloatChannel speed = log.add_float_channel("N", "Engine speed", "rpm");
        speed.add(0, 850.0f);
        log.finalize(argv[1]);
    } catch (const qxl::Error& e) {
        std::fprintf(stderr, "host: %s\n", e.what());
        return 1;
    }
    return 0;
}
