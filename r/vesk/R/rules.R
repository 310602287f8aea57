# The rules of a call are the library's (veskcheckwrap); here they are
# only put in R's words, with R's argument names.

model_words <- function(quadratic, loo) {
  paste0("the ", if (quadratic) "quadratic" else "linear", " model",
         if (loo) " with loo = TRUE" else "")
}

plural <- function(k, one, many = paste0(one, "s")) if (k == 1) one else many

# Stops with the message of a failed check. d names the call's parts:
# n, p, K, levels (class names), vars (variable names), prior (the values
# checked), quadratic, loo, forced (count). fold: NULL, or the words
# "the training part of fold f (repeat r)" for a fold of cv_vesk().
check_call <- function(what, d, y = integer(0), priors = double(0), forced = integer(0),
                       excluded = integer(0), options = integer(.n_options), fold = NULL) {
  s <- native_check(what, d$n, d$p, d$K, y, priors, forced, excluded, options)
  if (s[.status["code"]] == .code["ok"]) return(invisible(TRUE))
  m <- check_message(s, d)
  if (!is.null(fold) && m$arg == "y") {
    stop_arg(fold$arg, "too few samples for these folds: in ", fold$where, ", ", m$text,
             "; use fewer folds")
  }
  stop_arg(m$arg, m$text)
}

check_message <- function(s, d) {
  code <- s[.status["code"]]
  arg <- s[.status["argument"]]
  index <- s[.status["index"]]
  value <- s[.status["value"]]
  low <- s[.status["low"]]
  high <- s[.status["high"]]
  class_name <- function(k) quoted(d$levels[k])
  msg <- function(arg, ...) list(arg = arg, text = paste0(...))
  switch(names(.code)[match(code, .code)],
    dimension = switch(names(.arg)[match(arg, .arg)],
      n = msg("x", "has no samples"),
      p = msg("x", "has no variables (0 columns)"),
      msg("y", "has no classes")),
    size = {
      sizes <- c(np = as.numeric(d$n) * d$p, kp = as.numeric(d$K) * d$p,
                 nk = as.numeric(d$n) * d$K)
      which <- names(.size)[match(index, .size)]
      words <- c(np = "samples * variables", kp = "classes * variables",
                 nk = "samples * classes")
      msg("x", sprintf("%s = %.0f exceeds the library's 32-bit limit of %.0f", words[which],
                       sizes[which], .int_max))
    },
    label = msg("y", sprintf("the label of sample %d is %d, outside 1..%d", index, value, high)),
    empty_class = msg("y", sprintf("class %s has no samples", class_name(index))),
    classes = msg("y", if (value == 1) sprintf("needs samples of at least two classes, got one (%s)", class_name(1))
                       else "needs samples of at least two classes, got none"),
    class_size = msg("y", sprintf("class %s has %d %s; %s needs at least %d per class",
                                  class_name(index), value, plural(value, "sample"),
                                  model_words(d$quadratic, d$loo), low)),
    dof = msg("y", sprintf("%s needs at least %d more %s than classes, got %d samples in %d classes",
                           model_words(d$quadratic, d$loo), low, plural(low, "sample"), d$n, d$K)),
    prior = msg("prior", sprintf("the prior of class %s is %s; priors must be finite and >= 0",
                                 class_name(index), format(d$prior[index]))),
    priors_zero = msg("prior", "every prior is 0; at least one must be positive"),
    overlap = msg("force, exclude", sprintf("%s is both forced in and excluded",
                                            quoted(d$vars[index]))),
    steps = {
      F <- low - 1L
      msg("n_features", sprintf("%d is out of range: with %d forced-in and %d free variables it must be more than %d and at most %d",
                                value, F, high - F, F, high))
    },
    tabulate = msg("tabulate", sprintf("a table is built only for a run on one thread, not %d",
                                       value)),
    memory = msg("vesk", "memory ran out while checking the call"),
    msg("vesk", sprintf("the library refused the call (code %d, argument %d, index %d, value %d, bounds %d..%d)",
                        code, arg, index, value, low, high))
  )
}
