// Whole runs of the built converter: its files read by the simulation program and by itself,
// inputs that could be read for ever, and a disk that fills during the dipole lines.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/korvex/file_testing.h"
#include "tests/sim/qarvel_testing.h"

namespace brastolm_runs_test {

using korvex::testing::qarvel_result;
using korvex::testing::qarvel_run;
using korvex::testing::run_qarvel;

// A magres atom with a shielding tensor, in the line-oriented layout.
std::string atom(const char* species, int index, double x, double y, double z, double xx) {
  std::ostringstream text;
  text << "============\nAtom: " << species << ' ' << index << "\n============\n"
       << species << ' ' << index << " Coordinates " << x << ' ' << y << ' ' << z << " A\n\n"
       << "TOTAL Shielding Tensor\n\n"
       << xx << " 0.5 0\n0.5 27 0\n0 0 24\n\n";
  return text.str();
}

qarvel_result brastolm(std::map<std::string, std::string> files, std::vector<std::string> args) {
  qarvel_run run;
  run.files = std::move(files);
  run.args = std::move(args);
  run.program = "Brastolm";
  return run_qarvel(run);
}

std::string brastolm_program() {
  return (std::filesystem::path(korvex::testing::qarvel_program()).parent_path() / "Brastolm")
      .string();
}

TEST(BrastolmRuns, SingleSpinOutputsWriteNoDipolesAndRunInQarvel) {
  const std::string magres =
      atom("H", 1, 0, 0, 0, 31) + atom("H", 2, 2, 0, 0, 32) + atom("H", 3, 0, 2, 0, 33.5);
  for (const char* type : {"S", "I", "T"}) {
    const qarvel_result converted = brastolm(
        {{"h.magres", magres}}, {"h.magres", "h.in", "-", "0", "-", type, "A", "-", "-", "N", "y"});
    ASSERT_EQ(converted.status, 0) << type << converted.err;
    EXPECT_EQ(converted.err, "") << type;
    EXPECT_EQ(converted.out.find("Calculate dipolar couplings?"), std::string::npos) << type;
    const std::string& written = converted.files.at("h.in");
    EXPECT_EQ(written.find("dipole"), std::string::npos) << type << '\n' << written;
    EXPECT_NE(written.find("\tnuclei 1H\n"), std::string::npos) << type;

    qarvel_run simulation;
    simulation.files = {{"h.in", written},
                        {"run.in",
                         "spinsys {\n  proton_frequency 400e6\n  include h.in\n}\n\n"
                         "par {\n  np 16\n  sw 20000\n  crystal_file zcw:17\n"
                         "  start_operator I1x\n  detect_operator I1+\n}\n"}};
    simulation.args = {"run.in"};
    const qarvel_result simulated = run_qarvel(simulation);
    EXPECT_EQ(simulated.status, 0) << type << '\n' << simulated.err;
    EXPECT_EQ(simulated.err, "") << type;
    // Type I arrays the shift: one data set per site.
    const std::vector<std::string> saved =
        std::string(type) == "I" ? std::vector<std::string>{"run0.fid", "run1.fid", "run2.fid"}
                                 : std::vector<std::string>{"run.fid"};
    for (const std::string& name : saved)
      EXPECT_EQ(simulated.files.count(name), 1u) << type << name;
  }
}

TEST(BrastolmRuns, TheTensorFileReadBackKeepsEveryAtomOfTwoLetterElements) {
  // Sodium, chlorine and oxygen, each with its quadrupole moment; chlorine has no default
  // isotope, so the moment's mass number names it.
  auto efg_atom = [](const char* species, int index, double x, double y, double z) {
    std::ostringstream text;
    text << atom(species, index, x, y, z, 500) << "============\nAtom: " << species << ' ' << index
         << "\n============\nTOTAL tensor\n\n0.1 0.02 0\n0.02 0.2 0\n0 0 -0.3\n\n";
    return text.str();
  };
  const std::string magres =
      "   O Isotope 17 Q = -2.558 Barn\n   Na Isotope 23 Q = 1.04 Barn\n"
      "   Cl Isotope 35 Q = -0.8165 Barn\n" +
      efg_atom("Na", 1, 2.91, 1.2, 0.4) + efg_atom("Cl", 1, 0, 0, 0) +
      efg_atom("O", 1, 1.407, 0, -0.48) + efg_atom("O", 2, -0.703, 1.218, -0.48);
  const qarvel_result first = brastolm(
      {{"x.magres", magres}}, {"x.magres", "x.in", "-", "0", "-", "A", "A", "-", "-", "G", "y"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string& tensors = first.files.at("x_tensors.pdb");
  for (const char* name : {" Na1  UNK", " Cl1  UNK", " O1   UNK", " O2   UNK"})
    EXPECT_NE(tensors.find(name), std::string::npos) << name << '\n' << tensors;

  const qarvel_result second =
      brastolm({{"x.magres", magres}, {"x_tensors.pdb", tensors}},
               {"x.magres", "back.in", "x_tensors.pdb", "0", "y", "-", "-", "N"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  const std::string& back = second.files.at("back.in");
  EXPECT_NE(back.find("\tnuclei 17O 17O 23Na 35Cl\n"), std::string::npos) << back;
  // The same sites as the first run, at the positions the PDB file gives them.
  const std::string& original = first.files.at("x.in");
  for (const char* line :
       {"#23Na:Na1 index 0 at (2.91,1.2,0.4) A\n", "#35Cl:Cl1 index 0 at (0,0,0) A\n",
        "#17O:O2 index 0 at (-0.703,1.218,-0.48) A\n"}) {
    EXPECT_NE(original.find(line), std::string::npos) << line;
    EXPECT_NE(back.find(line), std::string::npos) << line;
  }
}

// Runs a shell command line in the directory; its exit status.
int shell(const std::string& directory, const std::string& command) {
  const int status = std::system(("cd '" + directory + "' && " + command).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(BrastolmRuns, InputsThatCouldBeReadForEverAreRefused) {
  korvex::testing::TemporaryDirectory directory;
  korvex::testing::write_bytes(directory.file("h.magres"), atom("H", 1, 0, 0, 0, 31));
  const std::string program = "'" + brastolm_program() + "'";
  struct Case {
    const char* what;
    std::string command;  // its standard error goes to the file err, its output to out
    const char* message;
  };
  const Case cases[] = {
      {"zeros through a pipe as the magres file",
       "head -c 100000 /dev/zero | " + program + " /dev/stdin out.in - 0 - A A >out 2>err",
       "NUL byte in magres file at line 1\n"},
      {"one endless line through a pipe as the magres file",
       "yes x | tr -d '\\n' | head -c 100000 | " + program +
           " /dev/stdin out.in - 0 - A A >out 2>err",
       "Line longer than 4096 characters at line 5\n"},
      {"zeros through a pipe as the PDB file",
       "head -c 100000 /dev/zero | " + program + " h.magres out.in /dev/stdin 0 n >out 2>err",
       "At line 1 of /dev/stdin: NUL byte\n"},
      {"one endless line through a pipe as the PDB file",
       "yes x | tr -d '\\n' | head -c 100000 | " + program +
           " h.magres out.in /dev/stdin 0 n >out 2>err",
       "At line 1 of /dev/stdin: longer than 4096 characters\n"},
      {"a directory", program + " . out.in - 0 - A A >out 2>err </dev/null",
       "Brastolm: . is not a regular file or a pipe\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell(directory.path(), c.command), 1) << c.what;
    EXPECT_EQ(korvex::testing::read_bytes(directory.file("err")), c.message) << c.what;
  }
  // A regular file beyond the limit is refused before it is read (a sparse file, taking no
  // room on the disk).
  std::filesystem::resize_file(directory.file("h.magres"), (std::uintmax_t(256) << 20) + 1);
  EXPECT_EQ(shell(directory.path(), program + " h.magres out.in - 0 - A A >out 2>err </dev/null"),
            1);
  EXPECT_EQ(korvex::testing::read_bytes(directory.file("err")),
            "Brastolm: h.magres is larger than 268435456 bytes\n");
  EXPECT_EQ(directory.listing(), "err h.magres out");
}

// The quadrupole coupling of an EFG in atomic units, Cq = e Q Vzz / h, with CASTEP's moment
// of 17O (-2.558 fm^2) and Vzz = -0.3 a.u. (Eh / (e a0^2)), from the SI constants.
TEST(BrastolmRuns, QuadrupoleCouplingOfAnElectricFieldGradient) {
  const double e = 1.602176634e-19, h = 6.62607015e-34, hartree = 4.3597447222071e-18,
               bohr = 5.29177210903e-11;
  const double q = -2.558e-30, vzz = -0.3 * hartree / (e * bohr * bohr);
  const double cq = e * q * vzz / h;  // 1.8031 MHz
  const std::string magres =
      "   O Isotope 17 Q = -2.558 Barn\n"
      "============\nAtom: O 1\n============\nO 1 Coordinates 0 0 0 A\n\n"
      "TOTAL tensor\n\n0.15 0 0\n0 0.15 0\n0 0 -0.3\n\n";
  const qarvel_result run = brastolm(
      {{"o.magres", magres}}, {"o.magres", "o.in", "-", "0", "-", "A", "A", "-", "-", "N", "y"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("Setting Cq for 17O: -6.0104 MHz\n"), std::string::npos) << run.out;
  const std::string& written = run.files.at("o.in");
  const size_t line = written.find("\tquadrupole 1 2 ");
  ASSERT_NE(line, std::string::npos) << written;
  const double value = std::strtod(written.c_str() + line + 16, nullptr);
  EXPECT_NEAR(value, cq, 1e-3 * cq) << written;  // written with 4 digits
  EXPECT_NEAR(cq, 1.8031e6, 100.0);
}

// The usual isotopes of H, C, N and F are taken without a word.
TEST(BrastolmRuns, ElementSymbolsOfTheReadmeNeedNoWord) {
  const qarvel_result run =
      brastolm({{"h.magres", atom("H", 1, 0, 0, 0, 31) + atom("H", 2, 2, 0, 0, 32)}},
               {"h.magres", "h.in", "-", "1", "C,H", "A", "A", "-", "-", "N", "y"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(BrastolmRuns, ADiskThatFillsDuringTheDipoleLinesLeavesNoFile) {
  std::string magres;
  for (int k = 1; k <= 60; k++)
    magres += "Atom: H " + std::to_string(k) + "\n\nH " + std::to_string(k) + " Coordinates " +
              std::to_string(k) + " 0 0\nTOTAL Shielding\n30 0 0\n0 28 0\n0 0 25\n";
  // 1770 dipole lines are several times the limit; the inputs and the run's standard output
  // stay below it.
  korvex::testing::FileSizeLimit limit(8192);
  const qarvel_result run = brastolm(
      {{"h.magres", magres}}, {"h.magres", "h.in", "-", "0", "-", "A", "A", "-", "-", "N", "y"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Cannot write the output file h.in: File too large\n");
  EXPECT_EQ(run.files.size(), 1u) << "only the magres file";
  EXPECT_EQ(run.files.count("h.magres"), 1u);
}

TEST(BrastolmRuns, AnInterruptAtAPromptLeavesNoFile) {
  korvex::testing::TemporaryDirectory directory;
  korvex::testing::write_bytes(directory.file("h.magres"),
                               atom("H", 1, 0, 0, 0, 31) + atom("H", 2, 2, 0, 0, 32));
  int answers[2], prompts[2];
  ASSERT_EQ(::pipe(answers), 0);
  ASSERT_EQ(::pipe(prompts), 0);
  const std::string program = brastolm_program();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The tensor file is written, the input file begun; the last question waits for stdin.
    if (::chdir(directory.path().c_str()) != 0) ::_exit(125);
    ::dup2(answers[0], 0);
    ::dup2(prompts[1], 1);
    ::close(answers[1]);
    ::close(prompts[0]);
    ::execl(program.c_str(), "Brastolm", "h.magres", "h.in", "-", "0", "-", "A", "A", "-", "-", "G",
            static_cast<char*>(nullptr));
    ::_exit(126);
  }
  ::close(answers[0]);
  ::close(prompts[1]);
  std::string shown;
  char buffer[4096];
  for (ssize_t n; shown.find("Calculate dipolar couplings? ") == std::string::npos &&
                  (n = ::read(prompts[0], buffer, sizeof buffer)) > 0;)
    shown.append(buffer, static_cast<size_t>(n));
  EXPECT_NE(shown.find("Calculate dipolar couplings? "), std::string::npos) << shown;
  const std::string pending = directory.listing();
  EXPECT_EQ(std::count(pending.begin(), pending.end(), ' '), 2) << "two files pending: " << pending;
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(answers[1]);
  ::close(prompts[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(directory.listing(), "h.magres");
}

}  // namespace brastolm_runs_test
