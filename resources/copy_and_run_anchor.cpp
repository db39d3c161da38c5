// The upgrade helper resource is compiled in by the build; this unit only gives the library a body.
namespace TkResources {
int copyAndRunAnchor() { return 0; }
} // namespace TkResources
