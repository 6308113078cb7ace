#pragma once

namespace kelvarro {

// What the music conversion needs of the player: whether a track is open and
// has not run out (playing or paused), and a stop that leaves it idle.
class PlayerControl {
public:
    virtual ~PlayerControl() = default;
    virtual bool trackActive() = 0;
    virtual void stopForConversion() = 0;
};

}  // namespace kelvarro
