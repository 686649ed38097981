#include "app/root.hpp"

int main(int argc, char** argv) {
    return app::Main(cli::Args(argv + 1, argv + argc));
}
