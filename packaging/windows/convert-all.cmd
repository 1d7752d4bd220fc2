@echo off
rem Converts every .kar file in this folder into a .mid file of the same
rem name beside it. Arguments go to lirotex before the file names, so
rem "convert-all.cmd -farfisa" converts in that form.
setlocal
cd /d "%~dp0"
set count=0
set failed=0
for %%f in (*.kar) do (
  echo %%f
  "%~dp0lirotex.exe" %* "%%f" "%%~nf.mid"
  if errorlevel 1 (set /a failed+=1) else (set /a count+=1)
)
echo.
echo %count% converted, %failed% failed
if "%failed%"=="0" (exit /b 0) else (exit /b 1)
