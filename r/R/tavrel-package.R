#' tavrel: Whittaker-Henderson graduation, with the smoothing chosen
#'
#' Graduates (smooths) observed rates by Whittaker-Henderson smoothing: values with weights
#' ([graduate()]) or deaths and exposures by a Poisson model ([graduate_counts()]), by age or on a
#' table of ages by years, the smoothing chosen by REML, GCV, AIC or BIC or given, with the
#' standard error and the effective degrees of freedom of every graduated value; many series at
#' once with [graduate_many()]. A result has the methods of a model fit: `print`, `summary`,
#' `plot`, `predict`, `fitted`, `residuals`, `vcov` and `as.data.frame`; [life_table()] gives
#' the life table of graduated deaths and exposures, with the errors of `q` and `e`.
#'
#' The numbers come from the Tavrel C++ libraries, compiled into the package from the same
#' sources and with the same floating-point rules as the C libraries (no contraction into fused
#' multiply-adds, no fast-math, whatever R's own compiler flags), so that a graduation gives the
#' same bits in R as through the C libraries, on every platform. [TavrelL1G()], [TavrelL2G()],
#' [SolvEq()] and [MortFn()] are the four functions of the C library under their own names.
#'
#' @section Getting started:
#' ```
#' library(tavrel)
#' male <- subset(us_mortality, sex == "male" & year == 2014 & age <= 100)
#' male$exposure <- round(1e5 * exp(-male$age / 40))
#' male$deaths <- round(male$exposure * male$q)
#' fit <- graduate_counts(deaths, exposure, data = male)   # h chosen by REML
#' fit
#' plot(fit)
#' head(as.data.frame(fit))
#' predict(fit, newdata = 90:110, type = "response")       # beyond the data
#' head(life_table(fit))                                   # q, l, d, L, T, e and their errors
#' ```
#'
#' @keywords internal
#' @useDynLib tavrel, .registration = TRUE, .fixes = "C_"
"_PACKAGE"
