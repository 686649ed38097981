#include <exception>
#include <new>
#include <string>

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
    // Failures are values; an exception here is a fault. Caught, the stack
    // unwinds, so every temp folder, lock and child is released on the way.
    try {
        return app::Main(argc, argv);
    } catch (const std::bad_alloc&) {
        common::Err("ERROR: out of memory\n");
    } catch (const std::exception& e) {
        common::Err(std::string("ERROR: ") + e.what() + "\n");
    }
    return 255;
}
