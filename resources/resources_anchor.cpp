// The resources of this folder are compiled in by the build; this unit only gives the library a body.
namespace TkResources {
int anchor() { return 0; }
} // namespace TkResources
