// The built program as a process: arguments, messages, exit statuses, and what happens when
// standard output fails or goes away.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <string>
#include <vector>

#include "cli/options.h"
#include "renderer/options.h"
#include "test_support.h"
#include "tests/support/run_command.h"

namespace {

// The meaning of status depends on exited, so a test that expects a signal has to check both. The
// text in out stays empty when standard output was sent elsewhere.
struct ProcessResult {
    bool exited = false;
    int status = -1;  // exit status, or the signal that ended it
    std::string out;
    std::string err;
};

// Runs the program through the shell with `input` on standard input.
CommandResult run_sonaro(const std::vector<std::string>& args, const Bytes& input) {
    // Building the string from the range keeps zero bytes, which a stream may contain.
    return run_command(program_command(SONARO_PATH, args), std::string(input.begin(), input.end()));
}

enum class Output { file, dev_full, closed_pipe };

// Starts the program itself, for what the shell cannot set up deterministically: standard
// output on a full device or on a pipe nobody reads, and the broken-pipe signal inherited
// as ignored (`ignore_broken_pipe`) or at its default.
ProcessResult run_process(const std::vector<std::string>& args, const Bytes& input, Output output = Output::file,
                          bool ignore_broken_pipe = false) {
    // Input and output go through files, not pipes, so the parent can wait for the child first and
    // read afterwards without either blocking on a full pipe.
    MemoryFile in(input);
    MemoryFile out;
    MemoryFile err;
    int pipe_ends[2] = {-1, -1};
    if (output == Output::closed_pipe) {
        EXPECT_EQ(pipe(pipe_ends), 0);
        // This has to come before the fork: a child that inherited the reading end would itself
        // count as a reader, and its writes would not break the pipe.
        close(pipe_ends[0]);  // nobody will ever read
    }
    // The strings must outlive argv, which only points into them. All this is prepared before the
    // fork, leaving the child little to do but set up its descriptors and start the program.
    std::vector<std::string> words = program_argv(SONARO_PATH, args);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // execvp finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec. Setting the default explicitly keeps the
        // result independent of what the test runner itself inherited.
        signal(SIGPIPE, ignore_broken_pipe ? SIG_IGN : SIG_DFL);
        dup2(fileno(in.file), 0);
        if (output == Output::file) dup2(fileno(out.file), 1);
        // The device opens normally, but each write to it fails with ENOSPC.
        if (output == Output::dev_full) dup2(open("/dev/full", O_WRONLY), 1);
        if (output == Output::closed_pipe) dup2(pipe_ends[1], 1);
        dup2(fileno(err.file), 2);
        execvp(argv[0], argv.data());
        // Reached only if execvp failed. _exit leaves out the exit handlers and buffered output
        // copied from the test process, and 127 is the shell's own status for a command it cannot
        // find.
        _exit(127);
    }
    if (pipe_ends[1] >= 0) close(pipe_ends[1]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    ProcessResult result;
    // The exit status and the signal number are each defined only for their own kind of ending, so
    // this is asked first.
    result.exited = WIFEXITED(wait_status);
    result.status = result.exited ? WEXITSTATUS(wait_status) : WTERMSIG(wait_status);
    result.out = out.text();
    result.err = err.text();
    return result;
}

// Status 2 stands for arguments that cannot be used, 1 for settings or input that are refused.
// Input that merely stops too early also gives 1, but without a message.
TEST(Process, MessagesAndExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        Bytes input;
        int status;
        std::string err;
    };
    const Bytes good = StreamBuilder(tune_record()).event(100, 0, 24, 15).end();
    // The factor rows would pass for valid factors if they wrapped: 4294967297 and -4294967295
    // would both become 1. For 65536 the message names the rate, since 22050 * 65536 is far above
    // the clock. The row with --fast has factor 1 and a record whose clock is one below the rate.
    const Case cases[] = {
        {{"--ueber", "8", "file.sje"}, good, 2, "sonaro: unbekannt: file.sje\n"},
        {{"-r"}, good, 2, "sonaro: unbekannt: -r\n"},
        {{"--hilfe"}, {}, 2, "sonaro: unbekannt: --hilfe\n"},  // before reading: no refusal of the input
        {{}, {}, 1, ""},
        {{}, {'S', 'J'}, 1, ""},
        {{}, {'S', 'J', 'E', '1', 10, 0, '{'}, 1, ""},
        {{}, {'#', ' ', '{', '}', '\n'}, 1, "sonaro: kein SJE-Strom\n"},
        {{"-r", "0"}, good, 1, "sonaro: Abtastrate 0 geht nicht\n"},
        {{"--ueber", "0"}, good, 1, "sonaro: Faktor 0 geht nicht\n"},
        // Beyond an int the factor stays beyond every valid one instead of wrapping into them.
        {{"--ueber", "4294967297"}, good, 1, "sonaro: Faktor 2147483647 geht nicht\n"},
        {{"--ueber", "-4294967295"}, good, 1, "sonaro: Faktor -2147483648 geht nicht\n"},
        {{"--ueber", "4294967296"}, good, 1, "sonaro: Faktor 2147483647 geht nicht\n"},
        // Rate times factor above the chips' clock.
        {{"-r", "1e308"}, good, 1, "sonaro: Abtastrate 1e+308 geht nicht\n"},
        {{"--ueber", "65536"}, good, 1, "sonaro: Abtastrate 22050 geht nicht\n"},
        {{"-r", "246313"}, good, 1, "sonaro: Abtastrate 246313 geht nicht\n"},  // x 4 = 985252
        {{"-r", "246312"}, good, 0, ""},                                        // x 4 = 985248
        {{"-r", "1022728", "--fast"},
         StreamBuilder(tune_record("1022727")).end(),
         1,
         "sonaro: Abtastrate 1.02273e+06 geht nicht\n"},
        {{}, StreamBuilder(tune_record("1e-300")).end(), 1, "sonaro: Taktrate 1e-300 geht nicht\n"},
        {{}, good, 0, ""},
    };
    for (const Case& c : cases) {
        const CommandResult run = run_sonaro(c.args, c.input);
        EXPECT_EQ(run.status, c.status) << c.err;
        EXPECT_EQ(run.err, c.err);
        // A refused run must leave standard output empty, so a reader gets no partial samples.
        if (c.status != 0) {
            EXPECT_EQ(run.out, "") << c.err;
        }
    }
}

TEST(Process, HelpAndVersionAnswerOnStandardOutput) {
    const std::string version = std::string("sonaro ") + project_version() + "\n";
    const Bytes good = StreamBuilder(tune_record()).event(100, 0, 24, 15).end();
    struct Case {
        std::vector<std::string> args;
        Bytes input;
        int status;
        std::string out;
        std::string err;
    };
    // The first decisive argument settles the outcome: --bogus before --help is still a usage
    // error, and --help after the end of options is an ordinary, unknown argument.
    const Case cases[] = {
        {{"--help"}, {}, 0, SONARO_USAGE, ""},  // nothing read: no refusal of the empty input
        {{"-r", "8000", "-h"}, good, 0, SONARO_USAGE, ""},
        {{"--version"}, {}, 0, version, ""},
        {{"--bogus", "--help"}, {}, 2, "", "sonaro: unbekannt: --bogus\n"},
        {{"--", "--help"}, good, 2, "", "sonaro: unbekannt: --help\n"},
    };
    for (const Case& c : cases) {
        const CommandResult run = run_sonaro(c.args, c.input);
        EXPECT_EQ(run.status, c.status) << c.args[0];
        EXPECT_EQ(run.out, c.out) << c.args[0];
        EXPECT_EQ(run.err, c.err) << c.args[0];
    }
    // The short answers must notice a failed write as well; status 0 would report success for text
    // that was lost.
    for (const char* option : {"--help", "--version"}) {
        const ProcessResult full = run_process({option}, {}, Output::dev_full);
        EXPECT_EQ(full.status, 1) << option;
        EXPECT_EQ(full.err, "sonaro: Schreibfehler: No space left on device\n") << option;
    }
}

TEST(Process, BothModelSpellingsAndTheEndOfOptionsGiveTheSameSamples) {
    // Deltas count from the event before, so the three writes fall at cycles 100, 300 and 600.
    const Bytes stream =
        StreamBuilder(tune_record()).event(100, 0, 24, 15).event(200, 0, 1, 40).event(300, 0, 4, 0x21).end();
    const CommandResult german = run_sonaro({"--modell", "8580"}, stream);
    const CommandResult english = run_sonaro({"--model", "8580", "--"}, stream);
    const CommandResult other = run_sonaro({"--model", "6581"}, stream);
    ASSERT_EQ(german.status, 0);
    EXPECT_EQ(english.status, 0);
    // Without this, two empty outputs would satisfy the comparison below.
    EXPECT_FALSE(german.out.empty());
    EXPECT_EQ(english.out, german.out);
    // Shows that the value reaches the sound: if both spellings were accepted but ignored, the
    // outputs would be equal here too.
    EXPECT_NE(other.out, german.out);
}

TEST(Process, ReadErrorsAreReportedEarlyEndsAreNot) {
    struct Case {
        std::string redirection;
        int status;
        std::string err;
    };
    // A directory can be opened for reading but fails at the first read, and a closed descriptor
    // fails as well. /dev/null ends at once without an error, so it gives no message.
    const Case cases[] = {
        {" < " + shell_quote(make_temp_dir()), 1, "sonaro: Is a directory\n"},
        {" <&-", 1, "sonaro: Bad file descriptor\n"},
        {" < /dev/null", 1, ""},
    };
    for (const Case& c : cases) {
        // Inside the braces the redirection belongs to the program itself and wins over one
        // applied to the whole group. The shell needs the semicolon before the closing brace.
        const CommandResult run = run_command("{ " + program_command(SONARO_PATH) + c.redirection + "; }");
        EXPECT_EQ(run.status, c.status) << c.redirection;
        EXPECT_EQ(run.err, c.err) << c.redirection;
        EXPECT_EQ(run.out, "") << c.redirection;
    }
}

TEST(Process, SampleSizeFollowsTheEncoding) {
    const Bytes stream = StreamBuilder(tune_record()).end();
    const CommandResult bytes8 = run_sonaro({"-r", "44100"}, stream);
    const CommandResult bytes16 = run_sonaro({"--s16", "-r", "44100"}, stream);
    const CommandResult fine = run_sonaro({"--fein", "-r", "44100"}, stream);
    ASSERT_EQ(bytes8.status, 0);
    RenderSettings settings;
    settings.rate = 44100;
    // The stream has no events, so the expected length is 492624 cycles, half a second at 985248
    // per second. The engine runs at rate times the default factor 4, hence the division: about
    // 88200 engine samples become about 22050 output samples, at one byte each or two for --s16
    // and --fein.
    const std::size_t samples = static_cast<std::size_t>(engine_sample_count({492624}, {}, settings) / 4);
    EXPECT_EQ(bytes8.out.size(), samples);
    EXPECT_EQ(bytes16.out.size(), 2 * samples);
    EXPECT_EQ(fine.out.size(), 2 * samples);
}

TEST(Process, FullDiskIsAWriteError) {
    const ProcessResult run = run_process({}, StreamBuilder(tune_record()).end(), Output::dev_full);
    // Tells an orderly exit with status 1 from a death by signal 1, which would leave the same
    // number in status.
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "sonaro: Schreibfehler: No space left on device\n");
}

TEST(Process, ReaderGoingAwayEndsItQuietly) {
    const Bytes stream = StreamBuilder(tune_record()).end();
    // With the default action the first write to the broken pipe kills the program, so there is no
    // exit status to check, only the signal.
    const ProcessResult by_signal = run_process({}, stream, Output::closed_pipe);
    EXPECT_FALSE(by_signal.exited);
    EXPECT_EQ(by_signal.status, SIGPIPE);
    EXPECT_EQ(by_signal.err, "");

    // With the signal ignored the write fails with EPIPE instead. Unlike a full disk this counts
    // as a normal end: status 0 and no message.
    const ProcessResult ignored = run_process({}, stream, Output::closed_pipe, true);
    EXPECT_TRUE(ignored.exited);
    EXPECT_EQ(ignored.status, 0);
    EXPECT_EQ(ignored.err, "");
}

}  // namespace
