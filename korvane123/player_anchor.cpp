// Anchor unit of the player library, so the target exists before the player's own sources do.
namespace korvane123 {
int player_anchor() { return 0; }
} // namespace korvane123
