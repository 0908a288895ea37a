// Worker results summed through shared memory: twelve orientations of a static pair, each
// added by the FID driver in the process the controller gives it, equal bit for bit the
// same chunks added in one process in the controller's order, and the plain sum closely;
// nothing of the workers is left behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "korvex/Fork_controller"
#include "korvex/List"
#include "korvex/NMR/BlockedOperator"
#include "korvex/NMR/BlockedStaticHamiltonian"
#include "korvex/NMR/SpinOpGenerator"
#include "korvex/NMR/operator_spec"
#include "sim/driver/MetaDrivers.h"
#include "tests/korvex/NMR/hamiltonian_testing.h"
#include "tests/korvex/fork_testing.h"
#include "tests/sim/driver/acquisition_testing.h"

namespace korvex {
namespace WorkerSum_test {

constexpr std::size_t orientations = 12, np = 32;
constexpr std::size_t shift = 1, J = 3;
constexpr double step = 1.0 / 4000.0;

// One FID per process, orientation i: the proton at 700 + 97 i Hz, J 40 + 7 i Hz, weight
// 1 / (1 + i).
struct Powder : BaseThreadFunction {
  spin_system sys = hamiltonian_testing::labelled_system({"1H", "13C"});
  SpinOpGenerator gen{sys, 0};
  MasterObj master;
  List<complex> fid{static_cast<long>(np), complex(0.0)};

  Powder() {
    acquisition().current_sigma = BlockedOperator(gen, operator_spec(0, 'x'));
    acquisition().detect_op = BlockedOperator(gen, operator_spec(0, '+'));
  }
  void add(std::size_t i, BaseList<complex> dest) {
    HamiltonianStore<double> store(2);
    store.set(shift, 0, 700.0 + 97.0 * double(i));
    store.set_coupling(J, 0, 1, 0.0, 40.0 + 7.0 * double(i));
    BlockedStaticHamiltonian<double> H(gen, store);
    StaticFID_H& proto = master.FID_object<StaticFID_H>();
    add_meta_FID(proto, dest, H, acquisition().current_sigma, *acquisition().active_detect,
                 complex(1.0 / double(1 + i)), step, 0);
  }
  void operator()(std::size_t start, std::size_t end, std::size_t, std::size_t,
                  std::size_t) override {
    for (std::size_t i = start; i < end; i++) add(i, fid);
  }
};

class WorkerSum : public testing::ForkTest {};

TEST_F(WorkerSum, EqualsTheSerialChunksInTheControllersOrder) {
  acquisition_testing::StateGuard guard;
  for (const std::size_t processes : {2, 4}) {
    // serially: one list per chunk of the controller's split, then the plain sum
    Powder serial;
    const std::size_t chunk = orientations / processes;
    std::vector<List<complex>> chunks;
    for (std::size_t p = 0; p < processes; p++) {
      chunks.emplace_back(static_cast<long>(np), complex(0.0));
      const std::size_t end = p == processes - 1 ? orientations : (p + 1) * chunk;
      for (std::size_t i = p * chunk; i < end; i++) serial.add(i, chunks.back());
    }
    List<complex> ordered(chunks[0]);
    for (std::size_t p = processes; p-- > 1;)
      for (std::size_t k = 0; k < np; k++) ordered(k) += chunks[p](k);
    List<complex> plain(static_cast<long>(np), complex(0.0));
    for (std::size_t i = 0; i < orientations; i++) serial.add(i, plain);

    Powder powder;
    List<complex> total(static_cast<long>(np), complex(0.0));
    int data_segment = -1;
    {
      Fork_controller controller(processes);
      record(controller.control_block().segment_id());
      controller.start();
      {
        testing::WorkerExit exit_guard(controller);
        controller.run(powder, orientations);
        controller.sum(total, powder.fid);
      }
      data_segment = controller.data_block().segment_id();
      record(data_segment);
      ASSERT_GE(data_segment, 0);
    }
    for (std::size_t k = 0; k < np; k++) {
      EXPECT_EQ(total(k).re, ordered(k).re) << processes << " processes, point " << k;
      EXPECT_EQ(total(k).im, ordered(k).im) << processes << " processes, point " << k;
      EXPECT_NEAR(abs(total(k) - plain(k)), 0.0, 1e-12) << processes << " processes, point " << k;
    }
    EXPECT_GT(abs(total(5)), 0.1);
    // no worker left to reap, the segments gone with the controller
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(testing::segment_exists(data_segment));
  }
}

}  // namespace WorkerSum_test
}  // namespace korvex
