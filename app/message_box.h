#pragma once
// A modal message with one OK button. The front end shows it; tests record it.
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

class MessageBox {
public:
    virtual ~MessageBox() = default;
    // Returns when the user has closed the box.
    virtual void show(const std::string& text, const std::string& caption) = 0;
};

// Keeps the messages instead of showing them: for tests and for a process without a desktop.
class RecordingMessageBox final : public MessageBox {
public:
    void show(const std::string& text, const std::string& caption) override {
        shown.emplace_back(text, caption);
    }
    std::vector<std::pair<std::string, std::string>> shown;
};

}  // namespace tarvo
