# A failure of the fit library as an R error: its message after the "TavrelFit1 rc=7: " that
# repeats the function and the code, with an element that it names by its offset ("weight[3]")
# named the R way, under the argument's R name, by its labels where it has them (weight["42"],
# y["60", "2004"]) or else by its 1-based index (weight[4], y[24, 2]), and its value as R prints
# it (NA rather than nan). The condition has the library's function and code.

# The element of array x at offset e (0-based, as the library counts: row-major in a matrix),
# named and as R prints its value.
element <- function(name, x, e) {
  d <- dim(x)
  if (is.null(d)) {
    labels <- names(x)
    at <- e + 1
    where <- if (is.null(labels)) format(at) else encodeString(labels[at], quote = "\"")
  } else {
    at <- c(e %/% d[2L], e %% d[2L]) + 1
    dn <- dimnames(x)
    where <- paste(vapply(1:2, function(k) if (is.null(dn[[k]])) format(at[k]) else
      encodeString(dn[[k]][at[k]], quote = "\""), ""), collapse = ", ")
    at <- at[1L] + (at[2L] - 1) * d[1L]
  }
  paste0(name, "[", where, "] is ", format(x[at]))
}

# stop() for a result of the glue with a code other than 0. arrays: the inputs by the library's
# names for them (raw, weight, ...), each under its R name (names(arrays) are R's, the
# attribute "library" the C names).
library_failure <- function(call, out, fn, arrays, library_names) {
  text <- sub("^[A-Za-z0-9]+ rc=-?[0-9]+: ", "", out$msg)
  m <- regmatches(text, regexec("^([a-z]+)\\[([0-9]+)\\] is ([^ ;]+)(.*)$", text))[[1L]]
  if (length(m) && m[2L] %in% library_names) {
    k <- match(m[2L], library_names)
    x <- arrays[[k]]
    e <- as.numeric(m[3L])
    text <- paste0(element(names(arrays)[k], x, e), m[5L])
  }
  k <- the$k
  if (out$code %in% c(k$TAVREL_FIT_FEW_WEIGHTS, k$TAVREL_FIT_FEW_EXPOSED))
    text <- paste0(text, "; ", if (out$code == k$TAVREL_FIT_FEW_WEIGHTS)
      "a weight of 0 marks a missing value" else "an exposure of 0 marks a missing cell")
  if (out$code == k$TAVREL_FIT_DISPERSION_UNDEFINED)
    text <- sub("the Poisson variance", "the Poisson variance (overdispersion = FALSE)", text, fixed = TRUE)
  fail(call, text, fn = fn, code = out$code)
}
