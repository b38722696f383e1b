/*
 * Whole-file helpers built on standard streams, lstat and the shell; the two that change the disk
 * use ASSERT, which returns from the helper alone, so the calling test runs on.
 */
#include "local_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

bool Exists(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

std::string RandomBytes(size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    // One 32-bit draw gives one byte, its low 8 bits, so with the same seed a shorter result is a
    // prefix of a longer one.
    for (char &c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

void RemoveTree(const std::string &path)
{
    std::string command = "rm -rf '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
}
