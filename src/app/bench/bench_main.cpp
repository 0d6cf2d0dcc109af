// kelvra-bench: the headless test bench.
#include "app/bench/bench_run.h"

int main(int argc, char** argv) {
    return quon::BenchMain(argc, argv);
}
