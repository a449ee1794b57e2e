/* SPDX-License-Identifier: MIT */
// A temporary folder for one fixture (mkdtemp under TMPDIR or /tmp), removed
// with all it holds when the object goes away.
#pragma once

#include <string>

namespace testkit {

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    /// path() + "/" + name
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

    /// Writes text to the file name in the folder (its folders made as needed).
    void write(const std::string &name, const std::string &text) const;
    /// The contents of the file name in the folder; empty when there is none.
    std::string read(const std::string &name) const;

private:
    std::string path_;
};

}  // namespace testkit
