#pragma once

#include <string>

#include "controller/file_chooser.h"

namespace tessam::test {

// A file dialog whose user always picks the same file at once.
class PickedFile final : public FileChooser {
public:
    explicit PickedFile(std::string path = "/home/ana/piloto.json") : path_(std::move(path)) {}
    void chooseFile(const std::string&, Chosen chosen) override { chosen(path_); }

private:
    std::string path_;
};

}  // namespace tessam::test
