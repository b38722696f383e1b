// Whole-file reads and writes and other small helpers for the local files
// and folders the tests make.
#ifndef CIRROLA_TEST_LOCAL_FILES_H
#define CIRROLA_TEST_LOCAL_FILES_H

#include <cstddef>
#include <string>

// The whole content of path; empty when it cannot be read.
std::string ReadFile(const std::string &path);

// Replaces the content of path with bytes; a failed write fails the test.
void WriteFile(const std::string &path, const std::string &bytes);

// Whether anything (a link included, not followed) is at path.
bool Exists(const std::string &path);

// length bytes from a generator seeded with seed: the same for the same seed.
std::string RandomBytes(size_t length, unsigned seed);

// Removes the tree at path (rm -rf); a failure fails the test.
void RemoveTree(const std::string &path);

#endif
