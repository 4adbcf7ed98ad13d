// The loadable module is the browser glue linked whole with the platform's
// implementation of the seams; its entry points live in entry.cpp.
