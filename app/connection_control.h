#pragma once
// What the main window needs of the connection: hang it up before the window goes (exit and
// logout). The connection controller implements it; until one is attached nothing is up.
namespace tarvo {

class ConnectionControl {
public:
    virtual ~ConnectionControl() = default;
    // Ends the connection that is up or being made; returns when the line is down.
    virtual void hangUp() = 0;
};

class NoConnection final : public ConnectionControl {
public:
    void hangUp() override {}
};

}  // namespace tarvo
