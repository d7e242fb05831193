// Anchor unit of the engine library, so the library target exists even where a folder is still empty.
namespace zrk {
int engine_anchor() { return 0; }
} // namespace zrk
