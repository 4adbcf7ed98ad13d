// The loadable module is the browser glue's objects over the layers below,
// which bring the platform's real implementation of the seams; its entry
// points live in entry.cpp.
