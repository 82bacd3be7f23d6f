// ravkor's exit statuses, one name each; scripts rely on their numbers (a collection run, for
// one, skips the BASIC tunes by status 3), so the values are fixed.
#pragma once

constexpr int RAVKOR_EXIT_OK = 0;          // stream or record written, CPU test passed, reader gone
constexpr int RAVKOR_EXIT_FAILURE = 1;     // usage error, file or write error, no such song, CPU test failed
constexpr int RAVKOR_EXIT_NOT_A_TUNE = 2;  // the loader rejected the file
constexpr int RAVKOR_EXIT_BASIC = 3;       // a BASIC tune: header and end only, nothing run
