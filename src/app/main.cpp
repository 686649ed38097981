#include "app/root.hpp"
#include "common/output.hpp"
#include "common/stdfds.hpp"

int main(int argc, char** argv) {
    // First of all: a closed standard descriptor would be taken by the next
    // file or socket opened, and a socket read as the operator's answer.
    if (auto st = common::EnsureStdFds(); !st) {
        common::Err("ERROR: " + st.error().Message() + "\n");
        return 255;
    }
    return app::Main(argc, argv);
}
