# Positions and codes of the library's plain interface (vesk_c.h), 1-based
# where R indexes an array with them.

.opt <- c(model = 1L, criterion = 2L, ties = 3L, loo = 4L, tabulate = 5L, steps = 6L,
          threads = 7L)
.n_options <- 7L

.info <- c(status = 1L, forced = 2L, added = 3L, steps = 4L, baseline = 5L, rejected = 6L,
           short = 7L, auto_size = 8L, index_ties = 9L, tabulated = 10L)

.check <- c(data = 1L, model = 2L, priors = 4L, selection = 8L, prediction = 16L)

.status <- c(code = 1L, argument = 2L, index = 3L, value = 4L, low = 5L, high = 6L)
.n_status <- 6L

.arg <- c(n = 1L, p = 2L, K = 3L, y = 4L, priors = 5L, forced = 6L, excluded = 7L,
          options = 8L)

.code <- c(ok = 0L, dimension = 1L, size = 2L, label = 3L, empty_class = 4L, classes = 5L,
           class_size = 6L, dof = 7L, prior = 8L, priors_zero = 9L, option = 10L,
           overlap = 11L, steps = 12L, tabulate = 13L, memory = 14L, stopped = 15L,
           state = 16L)

.size <- c(np = 1L, kp = 2L, nk = 3L)

.int_max <- 2147483647
