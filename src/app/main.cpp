#include "app/root.hpp"

int main(int argc, char** argv) {
    return cli::Main(cli::Args(argv + 1, argv + argc));
}
