#' Life table of a graduation of deaths and exposures
#'
#' The life table of the graduated forces of mortality `mu = exp(values)` of [graduate_counts()],
#' one row an age (for a matrix one table for each year, a year's ages after another's), with the
#' standard errors and the intervals of `q` and of the expectation of life `e`, all computed by the
#' fit library (`TavrelFitLifeTable1`, `TavrelFitLifeTable2`): the same numbers as every binding
#' of it gives.
#'
#' The force is constant within each year of age: `q = 1 - exp(-mu)`, `l` the survivors of
#' `radix` at the first age, `d = l q`, `L = d / mu` the years lived within the year of age,
#' `T` those lived after its start and `e = T / l`. With `open = TRUE` the last age is that age and
#' over, at its force for ever (`q = 1`, `d = l`, `L = l / mu`, `e = 1 / mu`: the usual close of a
#' table at its last age); with `open = FALSE` it is a year like the others and nothing is lived
#' after it, so that `e` is the expectation of life before the end of the last age.
#'
#' The errors are those of the delta method from the fit's covariance of `log(mu)`,
#' \eqn{A^{-1}}{A^-1} (see [vcov()]), times the dispersion `phi` where the fit estimated one
#' (`overdispersion = TRUE`; its `diagnosis$dispersion`): the interval of `q` is the fit's band
#' of the rate carried to `q`, `1 - exp(-exp(log(mu) -+ z se))`, and that of `e` is
#' `e exp(-+ z se_e / e)`, symmetric on the scale of `log(e)`, with `z` the normal quantile of
#' `(1 + level) / 2`. Where the rates are barely known (far beyond the data, say) the
#' linearisation says only that the table is unknown there.
#'
#' `ages` (and for a matrix `years`) carry the table beyond the data, as the Python package's
#' `predict(ages).life_table()` does and to its bits: the data are graduated once more at the
#' result's smoothing, now fixed, over the cells from the first of the data's and the given ages
#' to the last, the cells beyond the data missing (exposure 0), as [predict()] does, and the table
#' is that of the rates over them, from the first of those ages: a table closed at 120 from data
#' that end at 100, say, its last age `120` and over. The errors of `q` and `e` are those of the
#' graduation over the longer span, which widen away from the data, so that `e_se` says how much
#' of `e` the extrapolation decides.
#'
#' @param object a result of [graduate_counts()], a sequence or a matrix of ages by years.
#' @param radix the table's population at its first age, above 0.
#' @param level the level of the intervals, above 0 and below 1.
#' @param open `TRUE`: the last age is that age and over; `FALSE`: the table closes at its end.
#' @param ages,years ages (whole numbers) to carry the table to, before or after the data's; for
#'   a matrix also years. `NULL`: the data's. The table runs from the first of the data's and the
#'   given to the last (refused, as in the Python package, when that is above a million cells and
#'   a hundred times the labels).
#' @return A data frame, a row an age (and year): the age (and the year), then `q`, `q_se`,
#'   `q_lower`, `q_upper`, `l`, `d`, `L`, `T`, `e`, `e_se`, `e_lower` and `e_upper`.
#' @seealso [q_from_mu()] for the death probabilities alone.
#' @examples
#' male <- subset(us_mortality, sex == "male" & year == 2014 & age <= 100)
#' male$exposure <- round(1e5 * exp(-male$age / 40))
#' male$deaths <- round(male$exposure * male$q)
#' fit <- graduate_counts(deaths, exposure, data = male)
#' table <- life_table(fit)
#' head(table)
#' table[table$age %in% c(0, 65), c("age", "e", "e_se", "e_lower", "e_upper")]
#' life_table(fit, open = FALSE)[1, c("e", "e_se")]   # the years lived before 101
#'
#' # Beyond the data: rates graduated to 120 at the fit's smoothing, the last age 120 and over
#' long <- life_table(fit, ages = 0:120)
#' tail(long[c("age", "q", "q_se", "e", "e_se")], 3)
#' long[long$age %in% c(0, 65, 100), c("age", "e", "e_se")]   # against table: e_se widens
#'
#' # A table for each year of a matrix of ages by years
#' us <- subset(us_mortality, sex == "female" & year >= 2010 & age >= 50 & age <= 100)
#' us$exposure <- round(1e5 * exp(-(us$age - 50) / 25))
#' us$deaths <- round(us$exposure * us$q)
#' grid <- graduate_counts(deaths, exposure, data = us, year = "year")
#' tables <- life_table(grid, level = 0.9)
#' tables[tables$age == 50, c("year", "e", "e_lower", "e_upper")]
#' @export
life_table <- function(object, radix = 100000, level = 0.95, open = TRUE, ages = NULL,
                       years = NULL) {
  call <- sys.call()
  if (!inherits(object, "tavrel_counts"))
    fail(call, "object is ", if (inherits(object, "tavrel_graduation"))
      "a graduation of values with weights" else paste("of class", class(object)[1L]),
      ": a life table is that of the forces of mortality that graduate_counts() graduates")
  if (is_grouped(object) && is.na(object$groups$exposure))
    fail(call, "object graduated deaths in age groups without exposures: its rates are a ",
         "distribution of the deaths over the ages, not a force of mortality, and have no life table")
  if (!is_number(radix) || !isTRUE(radix > 0 && radix < Inf))
    fail(call, "radix is ", shown(radix), ": the population at the first age must be a number ",
         "above 0, such as 100000")
  if (!is_number(level) || !isTRUE(level > 0 && level < 1))
    fail(call, "level is ", shown(level), ": the intervals' level must be above 0 and below 1, ",
         "such as 0.95")
  if (!(isTRUE(open) || isFALSE(open)))
    fail(call, "open is ", shown(open), ": it must be TRUE (the last age is that age and over) ",
         "or FALSE (the table closes at the end of the last age)")
  if (!is.null(ages) || !is.null(years)) object <- extended(call, object, ages, years)
  table <- fit_life_table(call, object, as.double(radix), as.double(level), as.integer(open))
  colnames(table) <- c("q", "q_se", "q_lower", "q_upper", "l", "d", "L", "T", "e", "e_se",
                       "e_lower", "e_upper")
  data.frame(cell_labels(object), table, check.names = FALSE)
}
