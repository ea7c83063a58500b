#' Life table of a graduation (not yet available)
#'
#' The life table of a graduation of deaths and exposures, with the uncertainty of the
#' expectation of life `e_x`, will be computed by the fit library, once, for every binding; this
#' version of the library has it not, and `life_table()` says so. Until then [q_from_mu()] turns
#' the graduated rates into death probabilities.
#'
#' @param object a result of [graduate_counts()].
#' @param ... reserved for the life table's settings.
#' @return Nothing yet: always an error.
#' @examples
#' male <- subset(us_mortality, sex == "male" & year == 2014 & age <= 100)
#' male$exposure <- round(1e5 * exp(-male$age / 40))
#' male$deaths <- round(male$exposure * male$q)
#' fit <- graduate_counts(deaths, exposure, data = male)
#' try(life_table(fit))
#' head(q_from_mu(fit$rates))
#' @export
life_table <- function(object, ...) {
  fail(sys.call(), "the life table, with the uncertainty of e_x, comes from the fit library, and ",
       "this version of it has none yet; q_from_mu(object$rates) gives the death probabilities")
}
