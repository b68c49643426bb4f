// The benchmarks' shared helpers are added beside this file.
